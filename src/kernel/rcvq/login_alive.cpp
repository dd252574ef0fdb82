#include "kernel/rcvq/login_alive.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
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
    bool ended = false;  // reported by the epoll set
    bool inEnds = false;  // in the epoll set, which reports its end
};

struct Watches {
    std::mutex lock;
    std::vector<Watched> bySlot;
    std::size_t held = 0;
    int ends = -1;          // epoll set of every held handle
    bool polled = false;    // a loop polls `ends` before its looks
};

Watches& State() {
    static Watches watches;
    return watches;
}

void Forget(Watches& w, Watched& watched) {
    if (!watched.process.valid()) return;
    // Closing the handle takes it out of the epoll set as well.
    --w.held;
    watched.process.Close();
    watched.ended = false;
    watched.inEnds = false;
}

// Whether the bound handle still says alive; a system call only when a
// loop polls the epoll set that holds the handle.
bool StillRuns(const Watches& w, const Watched& watched) {
    if (watched.ended) return false;
    return w.polled && watched.inEnds ? true : !watched.process.Ended();
}

// A handle the set refuses is asked directly at every look instead.
void AddToEnds(Watches& w, int slot, Watched& watched) {
    if (w.ends < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(slot);
    watched.inEnds = epoll_ctl(w.ends, EPOLL_CTL_ADD, watched.process.fd(), &event) == 0;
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
            StillRuns(w, *watched))
            return true;
        // Another login, or its process ended: only alive processes are kept.
        Forget(w, *watched);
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
        watched->ended = false;
        AddToEnds(w, slot, *watched);
        ++w.held;
    }
    return true;
}

int LoginEndsFd() {
    Watches& w = State();
    const std::lock_guard hold(w.lock);
    if (w.ends < 0) {
        w.ends = epoll_create1(EPOLL_CLOEXEC);
        if (w.ends < 0) return -1;
        for (std::size_t slot = 0; slot < w.bySlot.size(); ++slot)
            if (w.bySlot[slot].process.valid()) AddToEnds(w, static_cast<int>(slot), w.bySlot[slot]);
    }
    w.polled = true;
    return w.ends;
}

void NoteLoginEnds() {
    Watches& w = State();
    const std::lock_guard hold(w.lock);
    if (w.ends < 0) return;
    std::array<epoll_event, 64> events{};
    int n = 0;
    do {
        n = epoll_wait(w.ends, events.data(), static_cast<int>(events.size()), 0);
        for (int k = 0; k < n; ++k) {
            const std::size_t slot = events[static_cast<std::size_t>(k)].data.u32;
            if (slot >= w.bySlot.size()) continue;
            // Marked, and out of the set so that it stops reporting.
            Watched& watched = w.bySlot[slot];
            if (watched.process.valid()) epoll_ctl(w.ends, EPOLL_CTL_DEL, watched.process.fd(), nullptr);
            watched.ended = true;
            watched.inEnds = false;
        }
    } while (n == static_cast<int>(events.size()));
}
