/*
 * Installs and runs the hooks kept in the shared line records. InitSipHooks writes table handles
 * into the slots, and CallSipHook later turns a slot's handle back into a function, passes it
 * HookArg and stores the result. Both reach a record through Line, so an index out of range or an
 * absent segment ends the call quietly.
 */
#include "kernel/link/sip_hooks.h"

#include <cstring>

#include "kernel/kernel_trace.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Handle -> function; index 0 is "no hook".
constexpr SipHookFn kHookTable[] = {nullptr, ResetSipForTrans};

int LineCount() {
    const KrnlShmView& krnl = View().Krnl;
    return krnl.Head == nullptr || krnl.SIP == nullptr ? 0 : krnl.Head->LineNum;
}

SIP* Line(int sipIdx) {
    if (sipIdx < 0 || sipIdx >= LineCount()) return nullptr;
    return reinterpret_cast<SIP*>(View().Krnl.SIP) + sipIdx;
}

}  // namespace

void InitSipHooks() {
    for (int i = 0; i < LineCount(); ++i) {
        SIP* sip = Line(i);
        std::memset(sip->SipHook, 0, sizeof sip->SipHook);
        sip->HookArg = 0;
        sip->SipHook[static_cast<int>(SipHookSlot::AfterRegSuc)] = kSipHookResetForTrans;
        sip->SipHook[static_cast<int>(SipHookSlot::AfterHandleReg)] = kSipHookResetForTrans;
    }
}

int ResetSipForTrans(int sipIdx, std::uint32_t) {
    SIP* sip = Line(sipIdx);
    if (sip == nullptr) return 0;
    if (DbgHere())
        WriteDbgLog(1, kDbgLine, "ResetSipForTrans: SipIdx=%d, PeerName=%.*s", sipIdx,
                    static_cast<int>(sizeof sip->PeerName), sip->PeerName);
    sip->BlockNumRcved = 0;
    sip->BlockNumSent = 0;
    sip->RoutedOccupyingSndWinIdx = -2;
    sip->CurSndWinIdx = -2;
    return 0;
}

int CallSipHook(int sipIdx, SipHookSlot slot) {
    SIP* sip = Line(sipIdx);
    if (sip == nullptr) return 0;
    const std::int32_t handle = sip->SipHook[static_cast<int>(slot)];
    constexpr std::int32_t count = static_cast<std::int32_t>(std::size(kHookTable));
    // The handle comes from shared memory, so it is checked before it indexes the table. With two
    // entries only 1 passes; 0, a negative value or 2 returns 0 and leaves HookResult as it was.
    if (handle <= kSipHookNone || handle >= count) return 0;
    const int result = kHookTable[handle](sipIdx, sip->HookArg);
    sip->HookResult = static_cast<std::uint32_t>(result);
    return result;
}
