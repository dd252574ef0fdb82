// Exit control: the exit word in BrokerShm and the one-member semaphore set
// 'U' that wakes the broker's main thread. Tell is called by the stop
// invocation (another process) or by a task that ends; every task polls the
// word once a cycle.
#pragma once

#include <cstdint>
#include <string>

#include "clibroker/broker_shm.h"

namespace clibroker {

inline constexpr int kExitSemId = 'U';
inline constexpr int kCliErrExitSem = 2201;

class ExitControl {
public:
    ExitControl() = default;
    ExitControl(const ExitControl&) = delete;
    ExitControl& operator=(const ExitControl&) = delete;
    ~ExitControl() { Close(); }

    static constexpr int GetSize() { return sizeof(ExitCtrlRecord); }
    // Creates the set, clears the word and stores the pid: 0 or -1 (logged).
    int Init(ExitCtrlRecord* record, const std::string& keyPath, std::uint32_t pid);
    // Opens the set of a running broker: 0 or -1 (logged).
    int Open(ExitCtrlRecord* record, const std::string& keyPath);
    void Tell();
    bool IsExit() const;
    // Waits without limit for a Tell: 0 or -1.
    int Wait();
    // Waits at most checks seconds for the broker's process to end: 0
    // ended, -1 not (or checks < 1).
    int WaitProcess(int checks) const;
    void Close();

private:
    ExitCtrlRecord* record_ = nullptr;
    int set_ = -1;
};

}  // namespace clibroker
