#include "kernel/process/zord_wait.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "kernel/rcvq/login_alive.h"
#include "kernel/requests/requests.h"
#include "node/bqs_wakeup.h"
#include "node/log.h"
#include "node/segments.h"
#include "platform/adaptive_spin.h"
#include "platform/poller.h"

namespace {

// Opened at the first wait, when the kernel's queues are open. Without it
// (another process watches the event) the loop still serves requests, at
// its time-out.
// The wake-up once opened, for the stop listener's thread.
std::atomic<RequestWakeup*> g_opened{nullptr};

// A request that comes later than this after the kernel began to look for
// it is not worth the look: a sleep and its wake-up cost the kernel about
// this much, and a longer look only burns the CPU the application needs to
// send it (a large put's copy into the pool, say).
constexpr auto kWorthLooking = std::chrono::microseconds(10);

RequestWakeup& Wakeup() {
    static RequestWakeup wakeup;
    static const bool opened = [] {
        platform::AdaptiveSpin::OfThread().LimitTo(kWorthLooking);
        if (wakeup.Open(View().QOUT) == 0) {
            g_opened.store(&wakeup);
            return true;
        }
        LogHere('W', 0);
        WriteSysLog("The request wake-up cannot be watched: requests wait for the loop's time-out.");
        return false;
    }();
    (void)opened;
    return wakeup;
}

// Without the wake-up a request waits for the wait's end: it ends this soon.
constexpr int kUnwatchedWaitMs = 10;

// While requests keep coming, the sockets and the logins' ends are looked
// at no more often than this: a look is a system call, and serving a request
// takes far less.
constexpr auto kBusyLookGap = std::chrono::microseconds(100);

}  // namespace

void WakeWaitForWork() {
    if (RequestWakeup* wakeup = g_opened.load()) wakeup->Ring();
}

int WaitForWork(std::span<pollfd> sockets, int timeoutMs, std::chrono::microseconds spinFor,
                bool (*beforeSleep)()) {
    // Kept from pass to pass: no allocation once it has grown.
    static std::vector<pollfd> set;
    static std::chrono::steady_clock::time_point lastLook{};
    set.assign(sockets.begin(), sockets.end());
    RequestWakeup& wakeup = Wakeup();
    if (!wakeup.ready() && timeoutMs > kUnwatchedWaitMs) timeoutMs = kUnwatchedWaitMs;
    // Only a kernel that was just working waits a moment for the next
    // request before sleeping: an idle one uses no CPU. With line sockets to
    // watch it looks only right after serving requests: the next one comes
    // closely then (an application's get follows its put's answer at once),
    // and a sleep and its wake-up cost each request more than the look, at
    // most AdaptiveSpin::kLongest, delays a line.
    static bool working = false;
    bool sleeping = false;
    if (timeoutMs != 0 && wakeup.ready()) {
        const bool near = set.empty() || RequestsOfLastPass() > 0;
        const bool came = working && near && wakeup.Spin();
        if (!came && set.empty()) {
            // No line to watch: the kernel sleeps on the wake-up's event
            // itself, which spares the writer the ring and the kernel the
            // poll and the socket's emptying. The logins' ends are looked at
            // after the sleep as after a spin.
            working = wakeup.SleepFor(std::chrono::milliseconds(timeoutMs));
            timeoutMs = 0;
        } else {
            sleeping = !came && wakeup.BeginSleep();
            working = !sleeping;
            if (sleeping) set.push_back({wakeup.fd(), POLLIN, 0});
        }
        if (!sleeping) {
            timeoutMs = 0;  // a request came since the last look
            if (std::chrono::steady_clock::now() - lastLook < kBusyLookGap) {
                for (pollfd& socket : sockets) socket.revents = 0;
                return 0;
            }
        }
    }
    // The ends of the logins' processes are polled here, with the sockets,
    // so that no request pays a system call to learn that its sender runs.
    const int loginEnds = LoginEndsFd();
    if (loginEnds >= 0) set.push_back({loginEnds, POLLIN, 0});
    int ready = 0;
    if (timeoutMs > 0 && spinFor.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + spinFor;
        do {
            ready = platform::Poll(set, 0);
        } while (ready == 0 && std::chrono::steady_clock::now() < until);
    }
    if (ready == 0 && timeoutMs > 0 && beforeSleep != nullptr && beforeSleep()) {
        // What it did may have closed a socket of the set: the caller looks
        // again with sets of its own rather than this one.
        if (sleeping) working = wakeup.EndSleep(false);
        for (pollfd& socket : sockets) socket.revents = 0;
        return 0;
    }
    if (ready == 0) ready = platform::Poll(set, timeoutMs);
    const int pollError = errno;
    lastLook = std::chrono::steady_clock::now();
    if (sleeping) working = wakeup.EndSleep(ready > 0 && set[sockets.size()].revents != 0);
    if (ready > 0 && loginEnds >= 0 && set.back().revents != 0) NoteLoginEnds();
    if (ready <= 0) {
        for (pollfd& socket : sockets) socket.revents = 0;
        return ready < 0 && pollError != EINTR ? -1 : 0;
    }
    int withEvents = 0;
    for (std::size_t k = 0; k < sockets.size(); ++k) {
        sockets[k].revents = set[k].revents;
        if (set[k].revents != 0) ++withEvents;
    }
    return withEvents;
}
