// The process-local tables of the IPC calls (internal to zorpublic).
#pragma once

namespace ipc_tables {

// Empty the segment and mutex-set tables for T_IPCInit_6. Objects still open
// stay held (and mapped) until the process ends, as a forgotten handle does
// on Windows: the caller may still point into them.
void ForgetSegments();
void ForgetMutexSets();

}  // namespace ipc_tables
