// The plain rules of reports and events: which reports become events and
// where they go, how long an event may grow, the event record's bytes, and
// the monitors' countdown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/report/moni_timer.h"
#include "kernel/report/report.h"

namespace {

using namespace EventStyle;

// The node's mask and the message's reportType are both sets of style bits, and either can ask for
// the event. How far the message's wish counts depends on where the message came from, which the
// flag tells.
TEST(ReportRules, AMessageEventIsKeptWhereTheNodeOrTheMessageAsks) {
    struct Case {
        std::uint32_t mask;
        std::uint32_t style;
        std::int32_t flag;
        std::int32_t reportType;
        bool wanted;
    };
    // For a message from another node, reportType counts for ApRcv, RcvTmOut and WaitDealTmOut,
    // the styles that go back to the source, but not for RcvOver. With RcvOver in the node's own
    // mask the same event is kept.
    const Case cases[] = {
        {0, SndOver, kReportInSndQ, SndOver, true},            // the message asks, the node does not
        {0, SndOver, kReportInSndQ, ApRcv, false},
        {SndOver, SndOver, kReportInSndQ, 0, true},            // the node asks
        {0, RcvOver, kReportRemoteSrc, RcvOver, false},        // another node's message asks only for the way back
        {RcvOver, RcvOver, kReportRemoteSrc, 0, true},
        {0, ApRcv, kReportRemoteSrc, ApRcv, true},
        {0, RcvTmOut, kReportRemoteSrc, RcvTmOut, true},
        {0, WaitDealTmOut, kReportRemoteSrc, WaitDealTmOut, true},
        {0, ApRcv, kReportLocalSrc, ApRcv, true},
        {0, ApRcv, kReportLocalSrc, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MsgEventWanted(c.mask, c.style, c.flag, c.reportType), c.wanted)
            << "mask " << c.mask << " style " << c.style << " flag " << c.flag << " reportType " << c.reportType;
}

// Here only the node's mask can ask; the message's reportType is not even passed in.
TEST(ReportRules, TheEventQueueTakesWhatTheNodeAsksForButReceivingOnlyOfOtherNodesMessages) {
    struct Case {
        std::uint32_t mask;
        std::uint32_t style;
        std::int32_t flag;
        bool toEventQue;
    };
    // RcvOver, Receive and KRcvFail are refused unless the source is remote, even with their bit
    // in the mask. WaitDealTmOut passes for a local source, so not every event of the receiving
    // side is held back.
    const Case cases[] = {
        {0, Conn, kReportInSndQ, false},
        {Conn, Conn, kReportInSndQ, true},
        {SndOver, SndOver, kReportInSndQ, true},
        {RcvOver, RcvOver, kReportLocalSrc, false},
        {RcvOver, RcvOver, kReportRemoteSrc, true},
        {Receive, Receive, kReportLocalSrc, false},
        {KRcvFail, KRcvFail, kReportInSndQ, false},
        {KRcvFail, KRcvFail, kReportRemoteSrc, true},
        {WaitDealTmOut, WaitDealTmOut, kReportLocalSrc, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventToEventQue(c.mask, c.style, c.flag), c.toEventQue)
            << "mask " << c.mask << " style " << c.style << " flag " << c.flag;
    for (std::uint32_t style : {ApRcv, RcvTmOut, WaitDealTmOut}) EXPECT_TRUE(EventBackToSource(style));
    for (std::uint32_t style : {SndOver, RcvOver, Receive, SndTmOut, Conn}) EXPECT_FALSE(EventBackToSource(style));
}

TEST(ReportRules, EventContentSizeCutsTheDataAfterTheHeads) {
    struct Case {
        std::size_t length;
        std::int32_t contentSize;
        // The length that remains, not the number of bytes removed.
        std::size_t cut;
    };
    // The heads take 452 bytes and contentSize is added to them: 2000 with 10 gives 462. A length
    // of 460 is already below that and stays, and -1 means no cut at all.
    const Case cases[] = {
        {2000, 0, 452}, {2000, 10, 462}, {2000, -1, 2000}, {300, 0, 300}, {460, 10, 460}, {1000000, 1024, 1476},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutEventLength(c.length, c.contentSize), c.cut) << c.length << " " << c.contentSize;
}

TEST(ReportRules, TheEventRecordHoldsStyleTimeCodeAndReasonCutTo127Characters) {
    const std::string longReason(300, 'r');
    // The zero byte in the middle shows that the message is copied by its size; a string copy
    // would lose the 'x' behind it.
    const char message[5] = {'m', 's', 'g', '\0', 'x'};
    const std::vector<char> bytes = EventBytes(ApDead, 1234567, "2000", longReason.c_str(), message);
    ASSERT_EQ(bytes.size(), 144u + sizeof message);
    ZOREVENT_INFO event;
    std::memcpy(&event, bytes.data(), sizeof event);
    EXPECT_EQ(event.style, static_cast<std::int32_t>(ApDead));
    EXPECT_EQ(event.evTime, 1234567);
    EXPECT_STREQ(event.evFlag, "2000");
    // Reading the reason as a C string also proves that it is terminated: 127 characters are kept
    // of the 300 and a zero follows.
    EXPECT_EQ(std::string(event.reason), longReason.substr(0, 127));
    // The message starts at byte 144, directly behind the fixed record.
    EXPECT_EQ(std::memcmp(bytes.data() + 144, message, sizeof message), 0);
}

TEST(ReportRules, ATimerCountsDownToZeroAndLeavesZeroAndOffAlone) {
    struct Case {
        std::int32_t timer;
        std::int32_t elapsed;
        std::int32_t after;
    };
    // A countdown stops at 0 instead of passing it: 5 less 9 gives 0. Negative timers mean off and
    // keep their value, and a negative elapsed time must not lengthen a timer, so 5 with -2 stays
    // 5, not 7.
    const Case cases[] = {{5, 1, 4}, {5, 5, 0}, {5, 9, 0}, {1, 2, 0}, {0, 3, 0}, {-1, 3, -1}, {-5, 1, -5}, {5, -2, 5}};
    for (const Case& c : cases) {
        // DecRemTime changes its argument in place, so it works on a copy and the failure text can
        // still show the starting value.
        std::int32_t timer = c.timer;
        DecRemTime(timer, c.elapsed);
        EXPECT_EQ(timer, c.after) << c.timer << " - " << c.elapsed;
    }
}

}  // namespace
