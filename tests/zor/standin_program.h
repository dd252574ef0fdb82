// Stand-ins for the monitor and the kernel in the start/stop tests: they
// follow the process contract of the real programs (attach, register in
// their program-table slot, answer the start handshake, end on the stop
// signal), and misbehave on request through an environment variable:
//   normal   as the real program
//   silent   attaches and registers but never answers the handshake
//   exit     ends at once, before the handshake
//   die      (kernel) attaches, then ends without answering
//   ignore   answers, but never listens for the stop signal
#pragma once

#include <string>

namespace standin {

// The program's behaviour from the variable (normal when unset).
std::string Mode(const char* variable);

// Runs a kernel-side program of slot `slot`; answer() sets its start event.
// Returns the process's exit code.
int Run(int slot, const char* modeVariable, int argc, char** argv, bool (*answer)());

}  // namespace standin
