#include "service/service_run.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "node/names.h"
#include "platform/named_event.h"
#include "service/control.h"
#include "service/event_log.h"
#include "service/node_watch.h"
#include "service/notify.h"
#include "service/service_db.h"
#include "service/service_status.h"

namespace service {
namespace {

// The service thread's message loop: it runs until the stop handler ends it.
class MessageLoop {
public:
    void Quit() {
        std::lock_guard lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }
    bool QuitPosted() {
        std::lock_guard lock(mutex_);
        return quit_;
    }
    // False when the loop was ended before the time passed.
    bool Sleep(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, time, [this] { return quit_; });
    }
    void Run() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return quit_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
};

class Service {
public:
    Service(bool connected, const WatchTimings& timings) : connected_(connected), timings_(timings) {}

    void Report(ServiceState state, int waitHintMs = 0) {
        if (!connected_) return;
        std::lock_guard lock(reportMutex_);
        AppendStatus(StatusPath(kServiceName), {state, exitCode_, waitHintMs, getpid()});
    }

    void Control(int code) {
        switch (code) {
        case kControlStop:
            // systemd follows its stop command with a signal of its own.
            if (stopping_.exchange(true)) break;
            Report(ServiceState::kStopPending, timings_.StopWaitHintMs);
            NotifyServiceManager("STOPPING=1");
            RunZor({"-cabort", "-y"});
            loop_.Quit();
            break;
        case kControlPause:
        case kControlContinue:
        case kControlInterrogate:
        case kControlShutdown:
            break;
        default:
            LogText("Bad service request");
        }
    }

    // False when the node did not come up (the failure logged).
    bool StartNodeAndWatch() {
        platform::NamedEvent upEvent;
        if (const std::string key = NodeKey(); !key.empty())
            platform::NamedEvent::Create(StartOkEventName(key.c_str()), platform::EventReset::kManual, &upEvent);

        const int startCode = RunZor({});
        // A failed start command leaves nothing of the node: no need to watch.
        bool up = startCode == 0 && loop_.Sleep(timings_.Settle);
        if (up) {
            up = false;
            for (int check = 0; check < timings_.Checks && !up; ++check) {
                up = NodeProgramsRunning();
                if (!up && !loop_.Sleep(std::chrono::seconds(1))) break;
            }
        }
        if (!up && !loop_.QuitPosted()) {
            LogText("Zor starting process took too time,maybe can't start");
            return false;
        }
        if (up && upEvent.valid() && upEvent.WaitFor(timings_.UpWait) != platform::WaitResult::kSignalled)
            LogText("Zor recovering process took too time,maybe can't start");
        return up;
    }

    // Runs until the stop control ends the loop: true; or until the node has
    // failed (a program of it ended, its objects gone): what is left of the
    // node is ended with a forced stop (so that a restart finds no objects
    // left) and false, so that the service ends with a failure and its
    // manager may start it again.
    bool WatchNode() {
        while (loop_.Sleep(timings_.WatchEvery)) {
            const std::string failure = NodeFailure();
            if (failure.empty()) continue;
            if (stopping_.exchange(true)) break;
            LogText("zor service: " + failure + ", the node is stopped");
            Report(ServiceState::kStopPending, timings_.StopWaitHintMs);
            NotifyServiceManager("STOPPING=1");
            RunZor({"-cabort", "-y"});
            return false;
        }
        loop_.Run();
        return true;
    }

    int Main() {
        ControlDispatcher dispatcher([this](int code) { Control(code); });
        if (!dispatcher.ok()) return 1;
        Report(ServiceState::kStartPending);
        exitCode_ = 0;
        if (StartNodeAndWatch()) {
            if (!loop_.QuitPosted()) {
                Report(ServiceState::kRunning);
                NotifyServiceManager("READY=1");
            }
            if (!WatchNode()) exitCode_ = 1;
        } else if (!loop_.QuitPosted()) {
            exitCode_ = 1;
        }
        Report(ServiceState::kStopped);
        return exitCode_;
    }

private:
    bool connected_;
    WatchTimings timings_;
    MessageLoop loop_;
    std::mutex reportMutex_;
    int exitCode_ = 0;
    std::atomic<bool> stopping_{false};
};

// The stand-in service manager marks the programs it starts.
bool StartedByServiceManager() {
    const char* mark = std::getenv("ZORSERVICE_DISPATCH");
    return mark && std::string_view(mark) == kServiceName;
}

}  // namespace

int RunNodeService(bool serviceMode, const WatchTimings& timings) {
    const bool connected = serviceMode && StartedByServiceManager();
    SetServiceMode(connected);
    Service service(connected, timings);
    return service.Main();
}

}  // namespace service
