// Failures told per incident, and the pause of a listener out of
// descriptors: however a flood of failures is paced, it costs one line when
// it starts and one summary when it is over.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "platform/accept_pause.h"
#include "platform/incident.h"

namespace {

using namespace std::chrono_literals;
using platform::AcceptPause;
using platform::Incident;
using Clock = Incident::Clock;

TEST(Incident, PacedFailuresAreOneIncidentWithOneSummary) {
    struct Case {
        const char* what;
        Clock::duration gap;  // between failures
        int failures;
    };
    const Case cases[] = {
        {"a burst", 0ms, 100},
        {"paced like an accept pause", 500ms, 120},
        {"just inside the quiet spell", 4900ms, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Incident incident(5s);
        // Times are handed in rather than read from a clock, so minutes of failures are played
        // through without sleeping.
        const Clock::time_point start{};
        int starts = 0, summaries = 0;
        Clock::time_point at = start;
        for (int k = 0; k < c.failures; ++k, at += c.gap) {
            // Asking for the end before each failure mimics a periodic poll. Even a gap of 4900 ms
            // stays under the 5 s quiet spell, so no summary may appear inside the loop.
            summaries += incident.Ended(at).has_value() ? 1 : 0;
            starts += incident.Occurred(at) ? 1 : 0;
        }
        // The loop steps the time once more after the final failure, so one gap is taken off: 120
        // failures 500 ms apart end at 59.5 s, not 60 s.
        const Clock::time_point last = at - c.gap;
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(summaries, 0);
        EXPECT_FALSE(incident.Ended(last + 4s).has_value()) << "not yet quiet";
        // Exactly 5 s after the last failure already counts as quiet.
        const auto summary = incident.Ended(last + 5s);
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->count, c.failures);
        // The duration runs from first to last failure without the quiet spell, so the burst lasts
        // 0 ms.
        EXPECT_EQ(summary->lasted, last - start);
        EXPECT_FALSE(incident.Ended(last + 60s).has_value()) << "told once";
        EXPECT_TRUE(incident.Occurred(last + 61s)) << "the next failure starts a new incident";
    }
}

TEST(Incident, ASummaryShowsAtLeastASecond) {
    EXPECT_EQ(platform::IncidentSeconds({3, 0ms}), 1);
    // A part of a second is not cut off: 1500 ms shows as 2.
    EXPECT_EQ(platform::IncidentSeconds({3, 1500ms}), 2);
    EXPECT_EQ(platform::IncidentSeconds({3, 30s}), 30);
}

TEST(AcceptPause, OnlyAShortagePausesAndAReleasedDescriptorEndsThePause) {
    struct Case {
        int err;
        bool shortage;
    };
    for (const Case c : {Case{EMFILE, true}, Case{ENFILE, true}, Case{ENOBUFS, true}, Case{ENOMEM, true},
                         Case{ECONNABORTED, false}, Case{EPROTO, false}}) {
        SCOPED_TRACE(c.err);
        AcceptPause pause;
        const Clock::time_point now = Clock::now();
        const AcceptPause::Failure first = pause.Failed(c.err, now);
        EXPECT_TRUE(first.log);
        EXPECT_EQ(first.shortage, c.shortage);
        // Only a shortage stops the listening; after an aborted connection or a protocol error it
        // goes on at once.
        EXPECT_EQ(pause.Listening(now + 10ms), !c.shortage);
        // The pause is over at exactly kPause after the failure, with no call needed to end it.
        EXPECT_TRUE(pause.Listening(now + AcceptPause::kPause));
        EXPECT_FALSE(pause.Failed(c.err, now + 20ms).log) << "the second failure is counted, not logged";
        pause.Released();
        // Asked for the very moment of the second failure, so only the release can have ended the
        // pause, not time passing.
        EXPECT_TRUE(pause.Listening(now + 20ms));
        EXPECT_FALSE(pause.Ended(now + 1s).has_value());
        // Quiet is counted from the second failure, 20 ms in, and the summary's count includes the
        // first failure that was logged.
        const auto summary = pause.Ended(now + 20ms + AcceptPause::kQuiet);
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->count, 2);
    }
}

}  // namespace
