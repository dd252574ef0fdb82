#include "kernel/rcvq/login_alive.h"

#include <mutex>
#include <vector>

#include "node/process.h"
#include "platform/process_handle.h"

namespace {

// Handles kept at most: the rest of the descriptors stay for queues and
// lines. Logins beyond it are looked at the slow way.
constexpr std::size_t kMaxHandles = 512;

struct Watched {
    std::int32_t pid = -1;
    std::int32_t loginTime = 0;
    platform::ProcessHandle process;
};

struct Watches {
    std::mutex lock;
    std::vector<Watched> bySlot;
    std::size_t held = 0;
};

Watches& State() {
    static Watches watches;
    return watches;
}

}  // namespace

bool LoginAlive(int slot, std::int32_t pid, std::int32_t loginTime) {
    if (pid <= 0) return false;
    Watches& w = State();
    const std::lock_guard hold(w.lock);
    Watched* watched = nullptr;
    if (slot >= 0) {
        if (static_cast<std::size_t>(slot) >= w.bySlot.size()) w.bySlot.resize(static_cast<std::size_t>(slot) + 1);
        watched = &w.bySlot[static_cast<std::size_t>(slot)];
        if (watched->process.valid() && watched->pid == pid && watched->loginTime == loginTime &&
            !watched->process.Ended())
            return true;
        // Another login, or its process ended: only alive processes are kept.
        if (watched->process.valid()) --w.held;
        watched->process.Close();
    }
    // The handle is taken before the start time is checked: when the check
    // finds the login's process, the handle is bound to that process too.
    platform::ProcessHandle process =
        watched != nullptr && w.held < kMaxHandles ? platform::ProcessHandle::Open(pid) : platform::ProcessHandle{};
    if (Check_Process(pid, loginTime) != 0) return false;
    if (watched != nullptr && process.valid() && !process.Ended()) {
        watched->pid = pid;
        watched->loginTime = loginTime;
        watched->process = std::move(process);
        ++w.held;
    }
    return true;
}
