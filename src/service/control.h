// The control dispatcher of the stand-in service manager. A control code
// reaches the service as a queued real-time signal carrying the code; the
// termination signals (what systemd and a shutdown send) arrive as the stop
// control. A thread of the service waits for them and calls the handler.
#pragma once

#include <sys/types.h>

#include <functional>
#include <thread>

namespace service {

// The service manager's control codes.
inline constexpr int kControlStop = 1;
inline constexpr int kControlPause = 2;
inline constexpr int kControlContinue = 3;
inline constexpr int kControlInterrogate = 4;
inline constexpr int kControlShutdown = 5;

class ControlDispatcher {
public:
    using Handler = std::function<void(int code)>;
    // Blocks the control signals in the calling thread (and so in every
    // thread it starts later) and starts the waiting thread. Construct before
    // any other thread exists.
    explicit ControlDispatcher(Handler handler);
    ~ControlDispatcher();
    ControlDispatcher(const ControlDispatcher&) = delete;
    ControlDispatcher& operator=(const ControlDispatcher&) = delete;

    bool ok() const { return thread_.joinable(); }

private:
    void Run();
    Handler handler_;
    std::thread thread_;
};

// Sends a control code to a service process; 0, or -1 with errno set.
int SendControl(pid_t pid, int code);

}  // namespace service
