#include "kernel/rcvq/login_alive.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "node/process.h"
#include "platform/descriptor_limit.h"
#include "platform/poller.h"
#include "platform/process_handle.h"

namespace {

constexpr std::size_t kMostHandles = 512;
constexpr std::size_t kLimitShare = 4;  // a quarter of the descriptor limit
// The last descriptors below the limit are never held as handles: a new
// descriptor takes the lowest free number, so a handle that lands there
// shows the process close to its limit, where a line or a file copy needs
// the room more.
constexpr std::size_t kReserve = 8;

struct Watched {
    std::int32_t pid = -1;
    std::int32_t loginTime = 0;
    platform::ProcessHandle process;
    bool ended = false;   // its end was seen; the handle is closed
    bool inEnds = false;  // in the ends set, which reports its end
};

struct Watches {
    std::mutex lock;
    std::vector<Watched> bySlot;
    std::size_t held = 0;
    platform::ReadySet ends;  // every held handle, keyed by slot
    bool polled = false;      // a loop polls `ends` before its looks
};

Watches& State() {
    static Watches watches;
    return watches;
}

// Closing the handle takes it out of the ends set as well.
void CloseHandle(Watches& w, Watched& watched) {
    if (!watched.process.valid()) return;
    --w.held;
    watched.process.Close();
    watched.inEnds = false;
}

// The login's process has ended: its descriptor goes back at once, and the
// row remembers the end so that later looks need no system call.
void MarkEnded(Watches& w, Watched& watched) {
    CloseHandle(w, watched);
    watched.ended = true;
}

// Whether the bound handle still says alive; a system call only when no
// loop polls the set that holds the handle.
bool StillRuns(Watches& w, Watched& watched) {
    if (watched.ended) return false;
    if (w.polled && watched.inEnds) return true;
    if (!watched.process.Ended()) return true;
    MarkEnded(w, watched);
    return false;
}

// A handle the set refuses is asked directly at every look instead.
void AddToEnds(Watches& w, int slot, Watched& watched) {
    watched.inEnds = w.ends.Add(watched.process.fd(), static_cast<std::uint32_t>(slot));
}

// Without a working set every look asks its handle.
void DropEnds(Watches& w) {
    w.ends.Close();
    w.polled = false;
    for (Watched& watched : w.bySlot) watched.inEnds = false;
}

std::size_t Budget(std::size_t limit) { return std::min(kMostHandles, limit / kLimitShare); }

// A handle on pid within the budget and outside the reserve, else none.
platform::ProcessHandle OpenWithinBudget(const Watches& w, std::int32_t pid) {
    const std::size_t limit = platform::DescriptorLimit();
    if (w.held >= Budget(limit)) return {};
    platform::ProcessHandle process = platform::ProcessHandle::Open(pid);
    if (process.valid() && static_cast<std::size_t>(process.fd()) + kReserve >= limit) process.Close();
    return process;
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
        if (watched->pid == pid && watched->loginTime == loginTime && (watched->process.valid() || watched->ended))
            return StillRuns(w, *watched);
        // Another login on the row: the old one's handle goes.
        CloseHandle(w, *watched);
        *watched = Watched{};
    }
    // The handle is taken before the start time is checked: when the check
    // finds the login's process, the handle is bound to that process too.
    platform::ProcessHandle process = watched != nullptr ? OpenWithinBudget(w, pid) : platform::ProcessHandle{};
    if (Check_Process(pid, loginTime) != 0) return false;
    if (watched != nullptr && process.valid() && !process.Ended()) {
        watched->pid = pid;
        watched->loginTime = loginTime;
        watched->process = std::move(process);
        ++w.held;
        AddToEnds(w, slot, *watched);
    }
    return true;
}

int LoginEndsFd() {
    Watches& w = State();
    const std::lock_guard hold(w.lock);
    if (!w.ends.valid()) {
        w.ends = platform::ReadySet::Open();
        if (!w.ends.valid()) return -1;
        for (std::size_t slot = 0; slot < w.bySlot.size(); ++slot)
            if (w.bySlot[slot].process.valid()) AddToEnds(w, static_cast<int>(slot), w.bySlot[slot]);
    }
    w.polled = true;
    return w.ends.fd();
}

void NoteLoginEnds() {
    Watches& w = State();
    const std::lock_guard hold(w.lock);
    std::array<std::uint32_t, 64> slots{};
    int n = 0;
    do {
        n = w.ends.Ready(slots);
        if (n < 0) {
            // A set that cannot be asked would stay readable and keep the
            // loop from sleeping: it goes, and a new one is made on the
            // next ask.
            DropEnds(w);
            return;
        }
        for (int k = 0; k < n; ++k) {
            const std::size_t slot = slots[static_cast<std::size_t>(k)];
            if (slot < w.bySlot.size()) MarkEnded(w, w.bySlot[slot]);
        }
    } while (n == static_cast<int>(slots.size()));
}

std::size_t LoginHandlesHeld() {
    Watches& w = State();
    const std::lock_guard hold(w.lock);
    return w.held;
}

std::size_t LoginHandleBudget() { return Budget(platform::DescriptorLimit()); }
