// The dialer layer against the fake dialer program: the password reaches
// the dialer on its input only, the answers map to the connection states
// and error numbers, and every failure is logged with its text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "monitor/dialer.h"
#include "monitor/fake_dialer_dir.h"
#include "monitor/moni_fixture.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "zor/zor_test_util.h"
#include "support/node_fixture.h"

namespace {

using namespace std::chrono_literals;

// Tests search process data and the log for this exact text, so it must not occur in an entry
// name, a user name or a path the tests use.
constexpr const char* kPassword = "Sesame-77x";

// Constructing dialer_ sets the environment that selects the fake dialer, so it is in place before
// a test body starts its first child.
class DialerTest : public testing::Test {
protected:
    void InChild(const std::function<void()>& body) { EXPECT_EQ(monifix::RunAsMonitor(body), 0); }
    std::string Log() const { return dir_.SysLogText(); }

    nodefix::NodeDir dir_;
    FakeDialerDir dialer_;
};

TEST(DialerAnswer, ListingGivesTheLastConnectionOfTheEntry) {
    std::string thirty, thirtyOne;
    // With a limit of 30 the lines run from "h0 N0" to "h29 N29", and the extra "h30 N30" goes one
    // over. The literals in the table rely on that limit.
    for (int k = 0; k < kDialMaxConnections; ++k) thirty += "h" + std::to_string(k) + " N" + std::to_string(k) + "\n";
    thirtyOne = thirty + "h30 N30\n";
    struct Case {
        std::string listing;
        const char* entry;
        int result;
        const char* handle;
    } cases[] = {
        {"h1 HUB1\nh2 HUB2\n", "HUB2", 0, "h2"},
        {"h1 HUB2\nh2 HUB2\n", "HUB2", 0, "h2"},          // the last one listed
        {"h1 HUB2\r\nnoblank\n\n", "HUB2", 0, "h1"},    // line ends and lines without blank
        {"h1 HUB22\nh2 HUB\n", "HUB2", 0, ""},            // whole names only
        {"h1 MY HUB\n", "MY HUB", 0, "h1"},
        {"", "HUB2", 0, ""},
        {thirty, "N29", 0, "h29"},
        {thirtyOne, "N0", kDialErrBufferTooSmall, ""},
    };
    for (const Case& c : cases) {
        // The old value shows whether the call clears its output: an entry that is not listed
        // gives result 0 with an empty handle, and a listing that is too long must empty it too.
        std::string handle = "stale";
        EXPECT_EQ(FindDialHandle(c.listing, c.entry, &handle), c.result) << c.listing;
        EXPECT_EQ(handle, c.handle) << c.listing;
    }
}

TEST_F(DialerTest, PasswordReachesTheDialerOnItsInputAndNowhereElse) {
    // The fake stores the password first and sleeps last, so a filled "passwords" file means the
    // dialer still runs for about 1500 ms. Both process scans below have to fit into that time.
    dialer_.Set("dial-hold-ms", "1500");
    // The dial runs beside the test instead of through InChild, because the parent has to scan
    // while it is in progress.
    const pid_t child = nodefix::StartChild([] {
        SetLogPrgId(kPrgMonitor);
        ASSERT_EQ(CheckEnv(), 0);
        std::string why;
        EXPECT_EQ(DialStart("NODEB", "dialuser", kPassword, &why), 0) << why;
    });
    // While the dialer holds the dial, no process shows the password.
    ASSERT_TRUE([&] {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms))
            if (!dialer_.Read("passwords").empty()) return true;
        return false;
    }());
    const std::string cmdlines = AllProcText("cmdline");
    // The length is given because the text holds NULs, as the arguments in cmdline do: 4 + 1 + 5 +
    // 1 + 8 = 19. Without this match, a missing password would prove nothing.
    EXPECT_NE(cmdlines.find(std::string("dial\0NODEB\0dialuser", 19)), std::string::npos)
        << "the scan must see the dialer running";
    EXPECT_EQ(cmdlines.find(kPassword), std::string::npos);
    EXPECT_EQ(AllProcText("environ").find(kPassword), std::string::npos);
    EXPECT_EQ(nodefix::WaitChild(child), 0);

    // Comparing the whole file also proves that the password was delivered exactly once.
    EXPECT_EQ(dialer_.Read("passwords"), std::string("NODEB ") + kPassword + "\n");
    EXPECT_EQ(dialer_.Calls(), (std::vector<std::string>{"dialled NODEB dialuser"}));
    EXPECT_EQ(Log().find(kPassword), std::string::npos);
}

TEST_F(DialerTest, StatusFollowsTheConnectionStateWithTheTextOfEachEnd) {
    struct Case {
        const char* state;
        int status;
        const char* logged;  // nullptr: nothing
    } cases[] = {
        {"connected", kDialConnected, nullptr},
        {"connecting", kDialConnecting, nullptr},
        {"password-expired", kDialEnded, "\xC3\xDC\xC2\xEB\xB9\xFD\xC6\xDA"},
        {"disconnected", kDialEnded, "\xC1\xAC\xBD\xD3\xD2\xD1\xB6\xCF\xBF\xAA"},
        {"authenticating", kDialEnded, "\xD7\xB4\xCC\xAC\xCE\xDE\xB7\xA8\xC5\xD0\xB6\xA8"},
    };
    for (const Case& c : cases) {
        dialer_.Set("conn.NODEB", c.state);
        // The log grows from case to case, so only the part added after this point is compared; a
        // text from an earlier case cannot satisfy a later one.
        const std::string before = Log();
        InChild([&] { EXPECT_EQ(dialstatus("NODEB"), c.status) << c.state; });
        const std::string added = Log().substr(before.size());
        if (c.logged == nullptr) EXPECT_EQ(added, "") << c.state;
        else EXPECT_NE(added.find(c.logged), std::string::npos) << c.state << ": " << added;
    }
    // No connection of that entry: ended, and nothing to log.
    dialer_.Clear("conn.NODEB");
    // Another entry's connection keeps the listing from being empty, so the result depends on
    // matching the name.
    dialer_.Set("conn.OTHER", "connected");
    const std::string before = Log();
    InChild([] { EXPECT_EQ(dialstatus("NODEB"), kDialEnded); });
    EXPECT_EQ(Log(), before);
}

TEST_F(DialerTest, FailuresGiveTheirNumbersAndTexts) {
    dialer_.Set("conn.NODEB", "connected");
    InChild([&] {
        DialHandle handle;
        EXPECT_EQ(dialconnstate(handle), kDialErrNullHandle);
        // The handle has the fake's "h-" form but no connection file behind it, which the fake
        // answers with exit code 6.
        EXPECT_EQ(dialhangupconn("h-GONE"), kDialErrInvalidHandle);

        // The fake exits with the 8 of the first line and prints the second. The find reports that
        // code as its own error, while status and hangup both turn a failed find into
        // kDialErrEnumFailed.
        dialer_.Set("fail-list", "code 8\nout of memory");
        EXPECT_EQ(dialfindconn("NODEB", &handle), kDialErrNoMemory);
        EXPECT_EQ(dialstatus("NODEB"), kDialErrEnumFailed);
        EXPECT_EQ(dialhangup("NODEB"), kDialErrEnumFailed);
        // A code without a meaning of its own comes through unchanged.
        dialer_.Set("fail-list", "code 9\nlist broke");
        EXPECT_EQ(dialfindconn("NODEB", &handle), 9);
        dialer_.Clear("fail-list");

        // More connections than one enumeration takes.
        for (int k = 0; k < kDialMaxConnections; ++k) dialer_.Set("conn.N" + std::to_string(k), "connected");
        // NODEB is still connected, so the listing has kDialMaxConnections + 1 lines.
        EXPECT_EQ(dialfindconn("NODEB", &handle), kDialErrBufferTooSmall);

        // With no "code" line the fake exits with 5. Its text repeats the password, which must
        // come back masked in why.
        dialer_.Set("fail-dial", std::string("bad password ") + kPassword);
        std::string why;
        EXPECT_EQ(DialStart("NODEC", "u", kPassword, &why), 5);
        EXPECT_EQ(why, "bad password ***");

        // This stays the last step, since later calls in this body would find no dialer. The log
        // text expected below names the program without its argument.
        setenv("ZORDIALER", "/nonexistent/dialer --flag", 1);
        EXPECT_EQ(dialfindconn("NODEB", &handle), kDialErrNoDialer);
    });
    const std::string log = Log();
    for (const char* text : {"\xCE\xDE\xD0\xA7\xB2\xCE\xCA\xFD", "\xCE\xDE\xD0\xA7\xB5\xC4handle",
                             "\xC4\xDA\xB4\xE6\xCC\xAB\xC9\xD9", "connectstatu fail", "dialhangup fail", "list broke",
                             "\xBB\xBA\xB3\xE5\xC7\xF8\xCC\xAB\xC9\xD9", "dialer /nonexistent/dialer cannot be run"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

TEST_F(DialerTest, HangupEndsOnlyAConnectedLineAndDropEndsAnyDial) {
    dialer_.Set("conn.NODEB", "connecting");
    InChild([] { EXPECT_EQ(dialhangup("NODEB"), 0); });
    // Both outcomes of a hangup return 0, so only the connection file tells whether the line was
    // ended.
    EXPECT_TRUE(dialer_.Connected("NODEB"));

    dialer_.Set("conn.NODEB", "connected");
    InChild([] { EXPECT_EQ(dialhangup("NODEB"), 0); });
    EXPECT_FALSE(dialer_.Connected("NODEB"));

    // The hangup above removed the connection file, so the drop needs a new one, again in the
    // state that hangup leaves alone.
    dialer_.Set("conn.NODEB", "connecting");
    InChild([] { EXPECT_EQ(DialDrop("NODEB"), 0); });
    EXPECT_FALSE(dialer_.Connected("NODEB"));
    InChild([] { EXPECT_EQ(DialDrop("NODEB"), 0); });  // nothing left to end
}

}  // namespace
