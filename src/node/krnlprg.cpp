/*
 * Gives a kernel-side program its row in the shared program table, announces that it is up, and
 * turns its stop signal into a polled flag. Registration works on the mapped kernel segment, so
 * other processes see the row, while the stop flag and callback belong to this process. The
 * listener thread writes the flag and the main loop reads it.
 */
#include "node/krnlprg.h"

#include <unistd.h>

#include <atomic>

#include "node/env.h"
#include "node/log.h"
#include "node/names.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "node/signals.h"
#include "platform/named_event.h"

namespace {

// Written by the listener thread, polled by the main loop.
std::atomic<int> g_stopFlag{0};
std::atomic<void (*)()> g_onStop{nullptr};

constexpr int kStopSignal = 0;

// Two status tools may register at once: a slot is taken by swapping its pid
// from 0, never by a plain write after a look.
bool TakeSlot(KrnlPrgSlot& slot, int32_t pid) {
    std::atomic_ref<int32_t> word(slot.Pid);
    int32_t expected = 0;
    return word.compare_exchange_strong(expected, pid);
}

}  // namespace

void KrnlPrgInit() {}

int KrnlPrgRegister() {
    KrnlCtrl* ctrl = View().Krnl.Ctrl;
    const int id = LogPrgId();
    if (ctrl == nullptr || id < 0 || id >= kKrnlPrgSlots) return -1;
    const auto pid = static_cast<int32_t>(getpid());
    const int32_t now = ProcessStamp();

    int slot = id;
    // Other programs own the slot equal to their id and overwrite what a previous run left there;
    // only status tools compete for a free one.
    if (id == kFirstStatusSlot) {
        slot = -1;
        for (int k = kFirstStatusSlot; k < kKrnlPrgSlots && slot < 0; ++k)
            if (TakeSlot(ctrl->KrnlPrgTbl[k], pid)) slot = k;
        if (slot < 0) return -1;
    }
    KrnlPrgSlot& row = ctrl->KrnlPrgTbl[slot];
    // For a fixed slot the time goes in before the pid, so a reader that sees the new pid also
    // finds its start time.
    row.StartTime = now;
    std::atomic_ref<int32_t>(row.Pid).store(pid);
    // One digit is enough because slots stay below 10: slot 3 announces '3'.
    AnnounceProgramUp(static_cast<char>('0' + slot));
    return slot;
}

void AnnounceProgramUp(char tag) {
    if (!EnvChecked()) return;
    const char* name = MakeObjName(Env().IpcKeyPath.c_str(), kUpClassWord, tag);
    platform::NamedEvent event;
    if (*name == '\0' || platform::NamedEvent::Open(name, &event) != platform::IpcStatus::kOk) return;
    event.Set();
}

int KrnlPrgStopSetup(void (*onStop)()) {
    // Flag and callback are set before the listener starts; clearing the flag afterwards could
    // wipe out a stop that had just arrived.
    g_stopFlag.store(0);
    g_onStop.store(onStop);
    return T_SetSignal(kStopSignal, KrnlPrgStopListen);
}

void KrnlPrgStopListen(int signal) {
    LogHere('I', 0);
    WriteSysLog("KrnlPrgStopListen sig=%d, pid=%d", signal, static_cast<int>(getpid()));
    g_stopFlag.store(1);
    // Runs on the listener thread, after the flag is up, so a main loop woken by the callback
    // already reads 1. A null callback is skipped.
    if (const auto onStop = g_onStop.load()) onStop();
}

int KrnlPrgStopFlag() { return g_stopFlag.load(); }
