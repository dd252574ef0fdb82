// Hooks of a line (the SipHook slots of its SIP record). The slots hold
// handles into this process's table of hook functions, never addresses:
// the record is shared with other processes.
#pragma once

#include <cstdint>

#include "kernel/records/lines_records.h"

// A hook: the line index and the line's HookArg; its result goes into the
// line's HookResult.
using SipHookFn = int (*)(int sipIdx, std::uint32_t arg);

// Handles of the hooks the kernel installs (0: no hook).
inline constexpr std::int32_t kSipHookNone = 0;
inline constexpr std::int32_t kSipHookResetForTrans = 1;

// Clears every line's hook slots and hook argument, then installs
// ResetSipForTrans after a successful login in either direction
// (AfterRegSuc, AfterHandleReg).
void InitSipHooks();

// A line that logged in again starts its block counts and its send turn
// afresh. 0.
int ResetSipForTrans(int sipIdx, std::uint32_t arg = 0);

// Calls the hook of a line's slot, if any, and keeps its result in
// HookResult. The hook's result, or 0 when the slot holds none.
int CallSipHook(int sipIdx, SipHookSlot slot);
