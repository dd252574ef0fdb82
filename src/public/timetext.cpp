#include "public/timetext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// One buffer per thread and routine: log lines are written from several
// threads, and a text must survive until its caller has used it.
thread_local char t_curTime[kTimeTextBufSize];
thread_local char t_curMTime[kTimeTextBufSize];
thread_local char t_curSecTime[kTimeTextBufSize];

struct Now {
    std::tm local{};
    int millis = 0;
};

Now LocalNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const time_t seconds = system_clock::to_time_t(now);
    Now result;
    localtime_r(&seconds, &result.local);
    result.millis =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    if (result.millis < 0) result.millis += 1000;
    return result;
}

// "YYYYMMDD hh:mm:ss" into size bytes, cut rather than overrun for years
// beyond four digits.
void FormatDateTime(const std::tm& t, char* out, size_t size) {
    char full[80];  // room for any int values
    const int length = std::snprintf(full, sizeof full, "%4d%02d%02d %02d:%02d:%02d",
                                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                                     t.tm_min, t.tm_sec);
    const size_t kept = std::min(static_cast<size_t>(length), size - 1);
    std::memcpy(out, full, kept);
    out[kept] = '\0';
}

int TwoDigits(const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }

}  // namespace

extern "C" {

time_t DateStrToTime(const char* yyyymmdd) {
    if (yyyymmdd == nullptr || std::strlen(yyyymmdd) != 8) return -1;
    for (int i = 0; i < 8; ++i) {
        if (yyyymmdd[i] < '0' || yyyymmdd[i] > '9') return -1;
    }
    std::tm day{};
    day.tm_year = TwoDigits(yyyymmdd) * 100 + TwoDigits(yyyymmdd + 2) - 1900;
    day.tm_mon = TwoDigits(yyyymmdd + 4) - 1;
    day.tm_mday = TwoDigits(yyyymmdd + 6);
    day.tm_isdst = -1;  // the system decides whether daylight saving applies
    const std::tm asked = day;
    const time_t when = std::mktime(&day);
    // mktime silently rolls over a day that does not exist (20230230 would
    // become 2 March); such a date is refused instead.
    if (when == -1 || day.tm_year != asked.tm_year || day.tm_mon != asked.tm_mon ||
        day.tm_mday != asked.tm_mday) {
        return -1;
    }
    return when;
}

char* FmtTime(time_t when, char* buffer) {
    if (buffer == nullptr) return nullptr;
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    FormatDateTime(local, buffer, kFmtTimeSize);
    return buffer;
}

char* GetCurTime(void) {
    FormatDateTime(LocalNow().local, t_curTime, sizeof t_curTime);
    return t_curTime;
}

char* GetCurMTime(void) {
    const Now now = LocalNow();
    const std::tm& t = now.local;
    std::snprintf(t_curMTime, sizeof t_curMTime, "%02d%02d %02d:%02d:%02d.%03d", t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, now.millis);
    return t_curMTime;
}

char* GetCurSecTime(void) {
    const std::tm t = LocalNow().local;
    std::snprintf(t_curSecTime, sizeof t_curSecTime, "%4d%02d%02d%02d%02d%02d",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return t_curSecTime;
}

}  // extern "C"
