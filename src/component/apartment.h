// Apartments: each thread that hosts objects has one, with a queue of calls
// posted to it from other threads. The thread runs them when it pumps,
// which stands in for its message loop, so an object's events reach the
// host on the host's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace component {

class Apartment {
public:
    // The calling thread's apartment, made at the first call.
    static std::shared_ptr<Apartment> Current();

    // Queues call for the apartment's thread; any thread may post.
    void Post(std::function<void()> call);
    // On the apartment's own thread: waits up to wait for a first call,
    // then runs every queued call (calls posted meanwhile included).
    // The number of calls run.
    int Pump(std::chrono::milliseconds wait);

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
};

// Pumps the calling thread's apartment.
inline int PumpMessages(std::chrono::milliseconds wait) { return Apartment::Current()->Pump(wait); }

}  // namespace component
