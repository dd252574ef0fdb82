// The security exchange before registration: a whole exchange between an
// up-node line and a down-node slot through a real exit library, and each
// answer to a received packet's status and phase with a scripted exit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/link/host_packet.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/sec_session.h"
#include "link_test_view.h"

namespace {

// Drives the security exchange between two nodes from the outside and checks what it does with
// each packet. The fixture swaps the send, register and close steps for recorders, so a test calls
// StartSecSession or ContinueSecSession and then reads which packets, registrations and closings
// came out. The first test feeds the recorded packets back in, with one process playing both nodes
// in turn; the others hand in single built packets. The exit is the loaded library until a test
// installs the scripted one, and the recorders and the scripted exit are reached through globals
// that SetUp must set first.
struct Sent {
    int line;
    std::vector<std::uint8_t> packet;
    UD_HEAD Head() const { return HeadOf(packet); }
    SecSessionBody Body() const { return HostRecordAt<SecSessionBody>(packet, kSecSessionOffset); }
};

// Steps in the order they were asked for, each list holding line indexes or packets. Assigning {}
// between cases empties the lists and also puts sendResult back to 0.
struct Recorder {
    std::vector<Sent> sent;
    std::vector<int> registered;
    std::vector<int> closed;
    int sendResult = 0;
};
// The replaced steps capture nothing, so they find the running test's recorder here; each SetUp
// points it at its own fixture.
Recorder* g_rec = nullptr;

// What the scripted exit answers, and what it was given.
struct ScriptedExit {
    // With these defaults the exit succeeds, asks to go on (status 2) and returns three bytes.
    // round stays -1 until the exit is called, which is how a test sees that it was not.
    int result = 1;
    int status = 2;
    int outLen = 3;
    int round = -1;
    std::string node;
    std::string input;
};
ScriptedExit* g_exit = nullptr;

int Scripted(int round, const char* node, const char* input, int inLen, char* output, int* outLen, int* status) {
    g_exit->round = round;
    g_exit->node = node;
    // The input is not treated as a C string: its length comes from inLen. A null pointer is
    // replaced by an empty string because assign needs a valid one.
    g_exit->input.assign(input ? input : "", static_cast<std::size_t>(inLen));
    // On entry *outLen is the room in output. A longer outLen writes nothing but is still reported
    // below, so a test can claim too much output without overrunning the buffer.
    if (g_exit->outLen <= *outLen) std::memset(output, 'x', static_cast<std::size_t>(g_exit->outLen));
    *outLen = g_exit->outLen;
    *status = g_exit->status;
    return g_exit->result;
}

class SecSessionTest : public LinkTestView {
protected:
    void SetUp() override {
        LinkTestView::SetUp();
        // The step table is shared beyond this object, so its state is kept before any step is
        // replaced.
        saved_ = SecSessionSteps();
        g_rec = &rec_;
        g_exit = &exit_;
        SecSessionSteps().Send = [](int line, std::span<std::uint8_t> p) {
            // The bytes are copied, so a recorded packet stays readable whatever the caller does
            // with its buffer afterwards.
            g_rec->sent.push_back({line, {p.begin(), p.end()}});
            return g_rec->sendResult;
        };
        SecSessionSteps().Register = [](int line) { g_rec->registered.push_back(line); };
        SecSessionSteps().Close = [](int line) { g_rec->closed.push_back(line); };
        Up().SecExitDefine = kSecNetSec | kSecTransSec;
        Line(kUpLine).stats = SIP_REGISTERING;
        Line(kUpLine).ConnTime = 30;
        std::strcpy(Line(kUpLine).PeerName, "NODEB");
        Line(kDownLine).stats = SIP_REGISTERING;
    }
    void TearDown() override {
        // Left in place, the steps would go on writing through g_rec to a recorder that no longer
        // exists once this fixture is destroyed.
        SecSessionSteps() = saved_;
        LinkTestView::TearDown();
    }
    void UseScriptedExit() { SecSessionSteps().Exit = Scripted; }

    // A received UD_SECSESSION in host form.
    static std::vector<std::uint8_t> Packet(std::uint32_t round, std::uint32_t status, std::uint32_t phase,
                                            const std::string& data = "ab", std::uint32_t bits = 0) {
        // The buffer is exactly header, body and data: with the default "ab" that is 288 + 2 = 290
        // bytes, and PktLen agrees with it unless a test changes it.
        std::vector<std::uint8_t> p(static_cast<std::size_t>(kSecSessionDataOffset) + data.size());
        UD_HEAD h{};
        h.Type = UD_SECSESSION;
        h.PktLen = static_cast<std::int16_t>(p.size());
        SecSessionBody b{};
        b.Round = round;
        b.ExitStatus = status;
        b.Phase = phase;
        b.SecBits = bits;
        std::memcpy(b.SndNode, "PEERNODEPEERNODEPEERX", kNodeNameSize);  // no NUL in the field
        std::strcpy(b.RcvNode, "NODEA");
        PutHostRecord(std::span(p), 0, h);
        PutHostRecord(std::span(p), kSecSessionOffset, b);
        std::memcpy(p.data() + kSecSessionDataOffset, data.data(), data.size());
        return p;
    }

    Recorder rec_;
    ScriptedExit exit_;
    SecSessionLink saved_{};
};

TEST_F(SecSessionTest, AWholeExchangeThroughTheExitLibraryEndsInTheConnectingNodesRegistration) {
    UseExitHome(LINKEXIT_HOME_COPY);
    // Cleared so that the check after the opening proves the bits were taken from the up node's
    // entry.
    Line(kUpLine).SecExitDefine = 0;
    StartSecSession(kUpLine);
    EXPECT_EQ(Line(kUpLine).SecExitDefine, kSecNetSec | kSecTransSec);

    // The two nodes take turns; each packet goes to the other node's line.
    for (std::size_t turn = 0; turn < rec_.sent.size() && turn < 8; ++turn) {
        // What was sent on the up line comes from the connecting node and so arrives at the down
        // slot, and the reverse. Each call may append the next packet, which keeps the loop going;
        // the limit of 8 ends an exchange that never finishes.
        const bool toAccepting = rec_.sent[turn].line == kUpLine;
        // The local name must change before each call, since it decides which node the code under
        // test takes itself for.
        SetLocalName(toAccepting ? "NODEB" : "NODEA");
        ContinueSecSession(toAccepting ? kDownLine : kUpLine, rec_.sent[turn].packet);
    }
    EXPECT_TRUE(rec_.closed.empty());
    EXPECT_EQ(rec_.registered, std::vector<int>{kUpLine});
    EXPECT_EQ(Line(kDownLine).SecExitDefine, kSecNetSec | kSecTransSec);  // from round 0

    struct Step { int line; std::uint32_t round, status, phase; int pktLen; const char* src; const char* dest; };
    // Rounds 0 to 2 carry two data bytes (288 + 2 = 290). Round 2 has status 3, the last data, so
    // round 3 is a bare completion notice of 288 bytes; it makes the up line register and nothing
    // more is sent.
    const std::vector<Step> expected = {
        {kUpLine, 0, 2, 2, 290, "NODEA", "NODEB"},   {kDownLine, 1, 2, 2, 290, "NODEB", "NODEA"},
        {kUpLine, 2, 3, 2, 290, "NODEA", "NODEB"},   {kDownLine, 3, 1, 1, 288, "NODEB", "NODEA"},
    };
    ASSERT_EQ(rec_.sent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Sent& s = rec_.sent[i];
        EXPECT_EQ(s.line, expected[i].line);
        EXPECT_EQ(s.Head().Type, UD_SECSESSION);
        EXPECT_EQ(s.Head().PktLen, expected[i].pktLen);
        EXPECT_EQ(s.packet.size(), static_cast<std::size_t>(expected[i].pktLen));
        EXPECT_STREQ(s.Head().src, expected[i].src);
        EXPECT_STREQ(s.Head().dest, expected[i].dest);
        EXPECT_EQ(s.Body().Round, expected[i].round);
        EXPECT_EQ(s.Body().ExitStatus, expected[i].status);
        EXPECT_EQ(s.Body().Phase, expected[i].phase);
        EXPECT_STREQ(s.Body().SndNode, expected[i].src);
        EXPECT_STREQ(s.Body().RcvNode, expected[i].dest);
    }
    EXPECT_EQ(rec_.sent[0].Body().SecBits, static_cast<std::uint32_t>(kSecNetSec | kSecTransSec));
}

TEST_F(SecSessionTest, AnOpeningThatCannotRunClosesTheLineWithError2000) {
    // A home means the real library is looked for there; a null home means the scripted exit
    // answers with the given result and status.
    struct Case { const char* name; const char* home; int result, status; };
    const Case cases[] = {
        {"library missing", "/nonexistent-home", 1, 2},
        {"exit refuses", LINKEXIT_HOME_REFUSE, 1, 2},
        {"nothing to exchange", nullptr, 1, 1},
        {"status 0", nullptr, 1, 0},
        {"result 0", nullptr, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_ = {};
        // Drops the library an earlier case may have loaded, so that each home is judged by
        // itself.
        UnloadChannelExit();
        if (c.home != nullptr) {
            UseExitHome(c.home);
        } else {
            UseScriptedExit();
            exit_.result = c.result;
            exit_.status = c.status;
        }
        StartSecSession(kUpLine);
        EXPECT_TRUE(rec_.sent.empty());
        EXPECT_EQ(rec_.closed, std::vector<int>{kUpLine});
        // Puts back the exit SetUp found, so a scripted one does not carry over into the next
        // case.
        SecSessionSteps().Exit = saved_.Exit;
    }
    EXPECT_TRUE(Logged("StartSecSession: SecChannelExit error, idx=1 [NODEB]"));
}

TEST_F(SecSessionTest, EachReceivedStatusAndPhaseGetsItsAnswer) {
    enum Outcome { Answer, Complete, Registers, Closes };
    struct Case {
        const char* name;
        int line;
        std::uint32_t round, status, phase;
        int exitStatus;
        Outcome outcome;
        // Normally one more than the received round, as the exit prepares the next packet. For a
        // peer that is done with its last data it is the received round itself: round 1 gives 1,
        // not 2, since no answer follows.
        int exitRound;          // round the exit is called with, -1 not called
    };
    const Case cases[] = {
        {"go on: answered with the exit's status", kDownLine, 0, 2, 2, 2, Answer, 1},
        {"last data, exit goes on", kDownLine, 0, 3, 2, 3, Answer, 1},
        {"last data, exit done, accepting node", kDownLine, 0, 3, 2, 1, Complete, 1},
        {"last data, exit done, connecting node", kUpLine, 1, 3, 2, 1, Registers, 2},
        {"peer done with completion notice", kUpLine, 3, 1, 1, 1, Registers, -1},
        {"peer done with its last data", kUpLine, 1, 1, 3, 1, Registers, 1},
        {"peer done with last data, exit not done", kUpLine, 1, 1, 3, 2, Closes, 1},
        {"completion notice on a down slot", kDownLine, 2, 1, 1, 1, Closes, -1},
        {"exit done while the peer goes on", kDownLine, 0, 2, 2, 1, Closes, 1},
        {"exit fails", kDownLine, 0, 2, 2, 0, Closes, 1},
        {"exit answers an unknown status", kDownLine, 0, 2, 2, 7, Closes, 1},
        {"unknown phase", kDownLine, 0, 2, 5, 2, Closes, -1},
        {"unknown status", kDownLine, 0, 9, 2, 2, Closes, -1},
    };
    UseScriptedExit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_ = {};
        // Resets round to -1, without which a case that must not call the exit would see the
        // previous case's round.
        exit_ = {};
        exit_.status = c.exitStatus;
        ContinueSecSession(c.line, Packet(c.round, c.status, c.phase, "ab", 6));
        EXPECT_EQ(exit_.round, c.exitRound);
        if (c.exitRound >= 0) {
            EXPECT_EQ(exit_.input, "ab");
            // The connecting node's name: the sender's on even rounds (cut to
            // its field), the own name on odd ones.
            EXPECT_EQ(exit_.node, c.round % 2 == 0 ? "PEERNODEPEERNODEPEER" : "NODEA");
        }
        EXPECT_EQ(rec_.closed.size(), c.outcome == Closes ? 1u : 0u);
        EXPECT_EQ(rec_.registered.size(), c.outcome == Registers ? 1u : 0u);
        ASSERT_EQ(rec_.sent.size(), c.outcome == Answer || c.outcome == Complete ? 1u : 0u);
        // Cases that register or close send nothing, so there is no packet to look at.
        if (rec_.sent.empty()) continue;
        const Sent& s = rec_.sent[0];
        EXPECT_EQ(s.Body().Round, c.round + 1);
        EXPECT_STREQ(s.Body().RcvNode, "PEERNODEPEERNODEPEER");
        EXPECT_STREQ(s.Head().dest, "PEERNODEPEERNODEPEER");
        if (c.outcome == Complete) {
            EXPECT_EQ(s.Body().ExitStatus, kSecStatusDone);
            EXPECT_EQ(s.Body().Phase, kSecPhaseComplete);
            // The exit's three bytes are not passed on here: the notice ends where the data would
            // begin.
            EXPECT_EQ(s.Head().PktLen, kSecSessionDataOffset);
        } else {
            EXPECT_EQ(s.Body().ExitStatus, static_cast<std::uint32_t>(c.exitStatus));
            EXPECT_EQ(s.Body().Phase, kSecPhaseData);
            EXPECT_EQ(s.Head().PktLen, kSecSessionDataOffset + 3);
        }
    }
    EXPECT_EQ(Line(kDownLine).SecExitDefine, 6);  // round 0 carries the bits
    // The numbers are phase, then status, from the unknown-phase case. The brackets are empty
    // because the down slot has no peer name yet.
    EXPECT_TRUE(Logged("ContinueSecSession: SessionStatusError idx=2 []  5  2"));
    EXPECT_TRUE(Logged("ContinueSecSession: SecChannelExit error, idx=2 []"));
}

TEST_F(SecSessionTest, PacketsThatCannotBeTrustedAreNotExchanged) {
    UseScriptedExit();
    // An exit claiming more output than its room.
    exit_.outLen = kSecSessionMaxData + 1;
    ContinueSecSession(kDownLine, Packet(0, 2, 2));
    EXPECT_EQ(rec_.closed, std::vector<int>{kDownLine});
    EXPECT_TRUE(rec_.sent.empty());

    // A PktLen beyond the bytes received, or short of the body.
    for (const std::int16_t pktLen : {std::int16_t{400}, std::int16_t{287}}) {
        rec_ = {};
        // The packet really has 290 bytes, so 400 runs past its end, while 287 is one byte less
        // than header and body take up.
        std::vector<std::uint8_t> p = Packet(0, 2, 2);
        UD_HEAD h = HeadOf(p);
        h.PktLen = pktLen;
        PutHostRecord(std::span(p), 0, h);
        ContinueSecSession(kDownLine, p);
        EXPECT_EQ(rec_.closed, std::vector<int>{kDownLine});
        EXPECT_TRUE(rec_.sent.empty());
    }

    // A registered line keeps its security bits.
    rec_ = {};
    exit_ = {};
    Line(kDownLine).stats = SIP_CONNECTED;
    Line(kDownLine).SecExitDefine = kSecNetSec | kSecTransSec;
    // The packet carries bits 0 in round 0, which on a registering slot would be taken over; here
    // the old bits must survive, with no answer, no closing and no call of the exit.
    ContinueSecSession(kDownLine, Packet(0, 2, 2, "ab", 0));
    EXPECT_EQ(Line(kDownLine).SecExitDefine, kSecNetSec | kSecTransSec);
    EXPECT_TRUE(rec_.sent.empty() && rec_.closed.empty());
    EXPECT_EQ(exit_.round, -1);
}

TEST_F(SecSessionTest, AnAnswerThatCannotBeSentIsLogged) {
    UseScriptedExit();
    rec_.sendResult = -1;
    ContinueSecSession(kDownLine, Packet(0, 2, 2));
    // The recorder stores the packet before returning -1, so one entry means a single attempt
    // without a repeat.
    EXPECT_EQ(rec_.sent.size(), 1u);
    EXPECT_TRUE(Logged("s_uSecSession: zo_send error, idx=2 []"));
}

}  // namespace
