/*
 * Stops the broker through two shared things: a flag that tasks poll and a semaphore that wakes a
 * thread blocked in Wait. The broker calls Init, while another process calls Open on the same key
 * path and can then use Tell and WaitProcess. Before either has succeeded, Tell does nothing,
 * IsExit is false and both waits return -1.
 */
#include "clibroker/exit_ctrl.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "clibroker/cipc.h"
#include "clibroker/clilog.h"
#include "node/process.h"

namespace clibroker {

int ExitControl::Init(ExitCtrlRecord* record, const std::string& keyPath, std::uint32_t pid) {
    // Starting at zero makes Wait block until the first Tell.
    const std::int32_t initial = 0;
    set_ = csem_create(keyPath.c_str(), kExitSemId, 1, &initial);
    if (set_ < 0) {
        CliErrHere(kCliErrExitSem);
        CliErrLog("ExitCtrl_Init: csem_create failed; (%s,%c)", keyPath.c_str(), kExitSemId);
        return -1;
    }
    record_ = record;
    // The record is shared between processes, so the flag is accessed atomically; clearing it
    // removes a stop left from an earlier run.
    std::atomic_ref(record_->ExitFlag).store(0);
    record_->Pid = pid;
    return 0;
}

int ExitControl::Open(ExitCtrlRecord* record, const std::string& keyPath) {
    set_ = csem_open(keyPath.c_str(), kExitSemId, 1);
    if (set_ < 0) {
        CliErrHere(kCliErrExitSem);
        CliErrLog("ExitCtrl_Open: csem_open failed; (%s,%c)", keyPath.c_str(), kExitSemId);
        return -1;
    }
    record_ = record;
    return 0;
}

void ExitControl::Tell() {
    if (record_ == nullptr) return;
    // Set before the semaphore is raised, so a thread that Wait lets go already sees IsExit as
    // true.
    std::atomic_ref(record_->ExitFlag).store(1);
    if (set_ >= 0) csem_v(set_, 0);
}

bool ExitControl::IsExit() const { return record_ != nullptr && std::atomic_ref(record_->ExitFlag).load() != 0; }

int ExitControl::Wait() { return set_ >= 0 && csem_p(set_, 0, CSEM_P_WAIT) == 0 ? 0 : -1; }

int ExitControl::WaitProcess(int checks) const {
    if (checks < 1 || record_ == nullptr) return -1;
    const int pid = static_cast<int>(record_->Pid);
    // Checked ten times a second, so that a stop returns as soon as it can.
    constexpr int kChecksPerSecond = 10;
    for (int i = 0; i < checks * kChecksPerSecond; ++i) {
        if (Check_Process(pid) != 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kChecksPerSecond));
    }
    // The process may have ended during the last sleep. With checks = 3 the loop looks 30 times,
    // 100 ms apart, and this is the 31st look.
    return Check_Process(pid) != 0 ? 0 : -1;
}

void ExitControl::Close() {
    if (set_ >= 0) csem_remove(set_);
    // Resetting both members makes a second Close, such as the destructor's, do nothing.
    set_ = -1;
    record_ = nullptr;
}

}  // namespace clibroker
