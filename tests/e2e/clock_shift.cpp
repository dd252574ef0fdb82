// Loaded with LD_PRELOAD into a program, moves the wall clock it reads by
// ZORTEST_CLOCK_SHIFT seconds, as though the clock had been set forward or
// back while it ran. The boot and monotonic clocks stay as they are.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace {

time_t Shift() {
    static const time_t shift = [] {
        const char* text = std::getenv("ZORTEST_CLOCK_SHIFT");
        return text == nullptr ? time_t{0} : static_cast<time_t>(std::strtol(text, nullptr, 10));
    }();
    return shift;
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool IsWallClock(clockid_t clock) { return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE; }

}  // namespace

extern "C" {

time_t time(time_t* out) noexcept {
    static const auto next = Next<time_t (*)(time_t*)>("time");
    const time_t now = next(nullptr) + Shift();
    if (out != nullptr) *out = now;
    return now;
}

int clock_gettime(clockid_t clock, timespec* now) noexcept {
    static const auto next = Next<int (*)(clockid_t, timespec*)>("clock_gettime");
    const int result = next(clock, now);
    if (result == 0 && IsWallClock(clock)) now->tv_sec += Shift();
    return result;
}

int gettimeofday(timeval* now, void* zone) noexcept {
    static const auto next = Next<int (*)(timeval*, void*)>("gettimeofday");
    const int result = next(now, zone);
    if (result == 0) now->tv_sec += Shift();
    return result;
}

}  // extern "C"
