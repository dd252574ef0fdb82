/*
 * Keeps abandoned sessions in one list that a single background thread, started by the first Add,
 * works through. On each round the thread polls the sessions and closes those that are answered or
 * overdue. The mutex guards the list and is held while polling, so Add and Count may wait for a
 * round to finish.
 */
#include "clibroker/thin_drain.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "clibroker/thin_agent.h"

namespace clibroker {
namespace {

using Clock = std::chrono::steady_clock;
// The kernel answers within its bounded wait; a little more for the answer
// to travel.
constexpr auto kDrainLimit = std::chrono::seconds(kKernelWaitMax + 5);
constexpr auto kDrainPollEvery = std::chrono::milliseconds(50);

struct Draining {
    ZorExecutorRecord rec;
    std::uint32_t stamp = 0;
    DrainPoll poll;
    Clock::time_point until;
};

class Drainer {
public:
    // The thread is joined before the list is walked, so the remaining sessions can be closed
    // without the lock.
    ~Drainer() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        for (Draining& d : sessions_) ZorExecutor_Close(&d.rec);
    }

    void Add(Draining d) {
        std::lock_guard lock(mutex_);
        sessions_.push_back(std::move(d));
        if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }

    int Count() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(sessions_.size());
    }

private:
    void Run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(kDrainPollEvery);
            std::lock_guard lock(mutex_);
            std::erase_if(sessions_, [](Draining& d) {
                // Any result but kNoAnswerYet ends the wait, an error included. Without an answer
                // the session is closed once its deadline has passed, 60 + 5 = 65 seconds after it
                // was handed over.
                if (d.poll(&d.rec, &d.stamp) == kNoAnswerYet && Clock::now() < d.until) return false;
                ZorExecutor_Close(&d.rec);
                return true;
            });
        }
    }

    std::mutex mutex_;
    std::vector<Draining> sessions_;
    std::jthread thread_;
};

Drainer& TheDrainer() {
    static Drainer drainer;
    return drainer;
}

}  // namespace

void DrainThenClose(const ZorExecutorRecord& rec, std::uint32_t stamp, DrainPoll poll) {
    TheDrainer().Add({rec, stamp, std::move(poll), Clock::now() + kDrainLimit});
}

int DrainingSessions() { return TheDrainer().Count(); }

}  // namespace clibroker
