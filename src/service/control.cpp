/*
 * Turns blocked signals into handler calls on one thread: the constructor masks the set, Run
 * collects its signals with sigwaitinfo, and the destructor queues code 0 to its own process to
 * end that loop before joining.
 */
#include "service/control.h"

#include <signal.h>
#include <unistd.h>

namespace service {
namespace {

// Ends the waiting thread; never a code of the service manager.
constexpr int kControlQuitDispatcher = 0;

sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGRTMIN);
    return set;
}

}  // namespace

ControlDispatcher::ControlDispatcher(Handler handler) : handler_(std::move(handler)) {
    const sigset_t set = ControlSignals();
    // The mask must be set before the thread starts, because the thread inherits it; an unblocked
    // SIGTERM would end the process by default. On failure no thread starts and ok() stays false.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    thread_ = std::thread([this] { Run(); });
}

ControlDispatcher::~ControlDispatcher() {
    if (!thread_.joinable()) return;
    sigval value{};
    value.sival_int = kControlQuitDispatcher;
    sigqueue(getpid(), SIGRTMIN, value);
    thread_.join();
}

void ControlDispatcher::Run() {
    const sigset_t set = ControlSignals();
    for (;;) {
        siginfo_t info{};
        const int signal = sigwaitinfo(&set, &info);
        if (signal < 0) continue;
        if (signal != SIGRTMIN) {
            handler_(kControlStop);
            continue;
        }
        // Only this process may quit its own dispatcher.
        if (info.si_value.sival_int == kControlQuitDispatcher && info.si_pid == getpid()) return;
        handler_(info.si_value.sival_int);
    }
}

int SendControl(pid_t pid, int code) {
    sigval value{};
    value.sival_int = code;
    return sigqueue(pid, SIGRTMIN, value);
}

}  // namespace service
