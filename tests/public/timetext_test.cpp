// Time texts of log lines and file names, and dates read from YYYYMMDD.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "public/timetext.h"

namespace {

// Fixes the local time zone for one test with a POSIX rule (no time-zone
// database needed) and puts the old one back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* rule) {
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~TimeZone() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

// True when the text has the shape of the mask: 'd' is a digit, any other
// mask character stands for itself.
bool HasShape(const std::string& text, const std::string& mask) {
    if (text.size() != mask.size()) return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        const bool ok = mask[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == mask[i];
        if (!ok) return false;
    }
    return true;
}

time_t UtcMidnight(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return timegm(&t);
}

TEST(DateStrToTimeTest, GivesLocalMidnight) {
    TimeZone zone("CST-8");
    EXPECT_EQ(UtcMidnight(2024, 3, 15) - 8 * 3600, DateStrToTime("20240315"));
    EXPECT_EQ(UtcMidnight(2024, 2, 29) - 8 * 3600, DateStrToTime("20240229"));
}

TEST(DateStrToTimeTest, DaylightSavingIsDecidedByTheSystem) {
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(UtcMidnight(2024, 1, 10) - 1 * 3600, DateStrToTime("20240110"));
    EXPECT_EQ(UtcMidnight(2024, 7, 1) - 2 * 3600, DateStrToTime("20240701"));
}

TEST(DateStrToTimeTest, AnythingButEightDigitsOfARealDayIsRefused) {
    TimeZone zone("UTC0");
    for (const char* text : {"2024031", "202403150", "", "2024031x", "2024-3-1", "20230230",
                             "20241301", "20240100"}) {
        EXPECT_EQ(-1, DateStrToTime(text)) << "'" << text << "'";
    }
    EXPECT_EQ(-1, DateStrToTime(nullptr));
}

TEST(FmtTimeTest, FormatsLocalTime) {
    TimeZone zone("CST-8");
    char buffer[kFmtTimeSize];
    EXPECT_EQ(buffer, FmtTime(0, buffer));
    EXPECT_STREQ("19700101 08:00:00", buffer);
    EXPECT_STREQ("20240315 00:00:00", FmtTime(DateStrToTime("20240315"), buffer));
    EXPECT_STREQ("20240315 01:02:03", FmtTime(DateStrToTime("20240315") + 3723, buffer));
    EXPECT_EQ(nullptr, FmtTime(0, nullptr));
}

TEST(CurrentTimeTextTest, HaveTheirFormatsAndTellTheTimeOfTheCall) {
    // Read with the clock the texts are made from: time() reads a coarser
    // one, which may still show the last second just after it has passed.
    const auto wallNow = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const time_t before = wallNow();
    const std::string cur = GetCurTime();
    const std::string sec = GetCurSecTime();
    const std::string msec = GetCurMTime();
    const time_t after = wallNow();

    EXPECT_TRUE(HasShape(cur, "dddddddd dd:dd:dd")) << cur;
    EXPECT_TRUE(HasShape(sec, "dddddddddddddd")) << sec;
    EXPECT_TRUE(HasShape(msec, "dddd dd:dd:dd.ddd")) << msec;

    // The texts lie between the times read before and after (same-length
    // digit texts compare like the times they show).
    char low[kFmtTimeSize];
    char high[kFmtTimeSize];
    FmtTime(before, low);
    FmtTime(after, high);
    EXPECT_LE(std::string(low), cur);
    EXPECT_GE(std::string(high), cur);
    auto compact = [](std::string text) {
        std::erase_if(text, [](char c) { return c == ' ' || c == ':'; });
        return text;
    };
    EXPECT_LE(compact(low), sec);
    EXPECT_GE(compact(high), sec);
    EXPECT_LE(compact(low).substr(4, 10), compact(msec.substr(0, 13)));
    EXPECT_GE(compact(high).substr(4, 10), compact(msec.substr(0, 13)));
}

TEST(CurrentTimeTextTest, BuffersBelongToTheCallingThread) {
    char* mine = GetCurMTime();
    const std::string text = mine;
    char* theirs = nullptr;
    std::thread([&] {
        theirs = GetCurMTime();
        theirs[0] = 'X';  // scribbling on its own buffer leaves ours alone
    }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(text, mine);
}

}  // namespace
