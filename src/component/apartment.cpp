/*
 * Keeps a locked queue of calls per thread, filled by Post and emptied by Pump.
 */
#include "component/apartment.h"

namespace component {

std::shared_ptr<Apartment> Apartment::Current() {
    thread_local const std::shared_ptr<Apartment> apartment = std::make_shared<Apartment>();
    return apartment;
}

void Apartment::Post(std::function<void()> call) {
    {
        std::lock_guard hold(lock_);
        calls_.push_back(std::move(call));
    }
    posted_.notify_one();
}

int Apartment::Pump(std::chrono::milliseconds wait) {
    int ran = 0;
    std::unique_lock hold(lock_);
    posted_.wait_for(hold, wait, [&] { return !calls_.empty(); });
    while (!calls_.empty()) {
        std::function<void()> call = std::move(calls_.front());
        calls_.pop_front();
        // Released while the call runs, so the call itself may Post here without deadlock; the
        // loop then picks up the new entry.
        hold.unlock();
        call();
        ++ran;
        hold.lock();
    }
    return ran;
}

}  // namespace component
