// The gateway's cluster control on a node made by the start command, over a
// fake link: the tables placed at start, weighted round robin, dispatch
// pauses, and the broadcast check's outcomes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kernel/cluster/cluster_fake_link.h"
#include "node/env.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "node/segments.h"

namespace {

using namespace clustest;

// Line numbers of the fake link. They only need to differ, so that a kept packet tells which node
// it was sent to.
constexpr int kUpLine = 1;
constexpr int kDnLine = 2;
constexpr int kSenderLine = 3;

class ClusCtl : public kerneltest::NodeTest {
protected:
    ClusCtl() : NodeTest(GatewayConfig()) {}
};

// Starts the control with UP reachable and the sender SND on its line.
FakeLink& StartGateway() {
    // The reference is to the one fake link of the process, so a test can change lines, clock or
    // send result after the start and the control sees it on its next call. DN has no line here,
    // and N0 needs none.
    FakeLink& link = InstallFakeLink();
    link.lines = {{"UP", kUpLine}, {"SND", kSenderLine}};
    EXPECT_EQ(ClusMsgCtl_Init(), 0);
    return link;
}

// Gives the chosen node's name, or the return value in words: "none(1)" when no node is available,
// "none(-1)" when the call is refused. Each successful pick moves the round on, so the number of
// calls before a check matters.
std::string Pick(const char* queue = "CQ") {
    ClusDest dest{};
    const int r = ClusMsgCtl_GetDestNode("CL", queue, 0, &dest);
    return r == kClusDestChosen ? dest.NodeName : "none(" + std::to_string(r) + ")";
}

std::vector<std::string> Picks(int n) {
    std::vector<std::string> got;
    for (int k = 0; k < n; ++k) got.push_back(Pick());
    return got;
}

TEST_F(ClusCtl, WeightsThreeAndOneGiveTheRoundOrder) {
    InNode([] {
        StartGateway();
        // N0 sorts first: weight 3; UP weight 1.
        const std::vector<std::string> round = {"N0", "UP", "N0", "N0"};
        // One round is 3 + 1 = 4 picks. UP has its turn second and its only credit is then spent,
        // so N0 takes the other two. The same four names again show that the credits are refilled
        // after a round.
        EXPECT_EQ(Picks(4), round);
        EXPECT_EQ(Picks(4), round);
        ClusDest dest{};
        ASSERT_EQ(ClusMsgCtl_GetDestNode("CL", "CQ", 0, &dest), kClusDestChosen);
        EXPECT_EQ(dest.Line, kClusLineSelf);
        ASSERT_EQ(ClusMsgCtl_GetDestNode("CL", "CQ", 0, &dest), kClusDestChosen);
        EXPECT_STREQ(dest.NodeName, "UP");
        EXPECT_EQ(dest.Line, kUpLine);
    });
}

TEST_F(ClusCtl, NodeWithoutLineIsSkippedAndKeepsItsCredits) {
    InNode([] {
        FakeLink& link = StartGateway();
        // CQ2: DN and UP, weight 1 each; only DN has a line at first.
        link.lines.erase("UP");
        link.lines["DN"] = kDnLine;
        // DN is given twice in a row although its weight is 1: with UP passed over, DN must not
        // have to wait for UP's credit to be used.
        EXPECT_EQ(Pick("CQ2"), "DN");
        EXPECT_EQ(Pick("CQ2"), "DN");
        link.lines["UP"] = kUpLine;
        EXPECT_EQ(Pick("CQ2"), "UP");
        EXPECT_EQ(Pick("CQ2"), "DN");
        EXPECT_EQ(Pick("CQ2"), "UP");
        // A line used before and lost since is not chosen.
        link.lines.erase("UP");
        for (int k = 0; k < 3; ++k) EXPECT_EQ(Pick("CQ2"), "DN");
    });
}

TEST_F(ClusCtl, PausedNodeIsSkippedUntilItsResumeTimeRanOut) {
    InNode([] {
        StartGateway();
        // From here N0 is the only choice. The 5 + 3 = 8 picks below use two full rounds of 3
        // credits and 2 of the third, which leaves N0 with 1 credit when UP comes back.
        ASSERT_EQ(ClusMsgCtl_OnDispatchPause("CL", "CQ", "UP", kDispatchPause), 0);
        EXPECT_EQ(Picks(5), (std::vector<std::string>{"N0", "N0", "N0", "N0", "N0"}));
        // UP's ResumeTime 0 is TimeV (3 s).
        ClusMsgCtl_MoniPause(2);
        EXPECT_EQ(Picks(3), (std::vector<std::string>{"N0", "N0", "N0"}));
        // The argument is the time passed since the last call: 2 + 1 reaches the 3 seconds, while
        // 2 alone did not.
        ClusMsgCtl_MoniPause(1);
        // Resumed, UP is chosen where the cursor meets it, with the credit
        // it kept: N0 had 1 credit left of its round.
        EXPECT_EQ(Picks(4), (std::vector<std::string>{"UP", "N0", "N0", "UP"}));
        // The four picks before ended with N0, UP of a new round. N0 has 2 credits left, so N0, N0
        // close it and N0, UP open the next. Every further four picks start from this same place,
        // which is why the list serves twice.
        const std::vector<std::string> rest = {"N0", "N0", "N0", "UP"};
        ASSERT_EQ(ClusMsgCtl_OnDispatchPause("CL", "CQ", "UP", kDispatchPause), 0);
        ASSERT_EQ(ClusMsgCtl_OnDispatchPause("CL", "CQ", "UP", kDispatchResume), 0);
        EXPECT_EQ(Picks(4), rest);
        // Reasons other than pause and resume change nothing.
        ASSERT_EQ(ClusMsgCtl_OnDispatchPause("CL", "CQ", "UP", 7), 0);
        EXPECT_EQ(Picks(4), rest);
    });
}

TEST_F(ClusCtl, NoNodeAvailable) {
    InNode([] {
        FakeLink& link = StartGateway();
        ASSERT_EQ(ClusMsgCtl_OnDispatchPause("CL", "CQ", "N0", kDispatchPause), 0);
        link.lines.erase("UP");
        // One node is paused and the other has no line. The call returns 1, not -1, yet still sets
        // an error code.
        EXPECT_EQ(Pick(), "none(1)");
        EXPECT_EQ(LastCode(), kErrNoClusNode);
        // N0's own ResumeTime is 30 s.
        ClusMsgCtl_MoniPause(29);
        EXPECT_EQ(Pick(), "none(1)");
        ClusMsgCtl_MoniPause(1);
        EXPECT_EQ(Pick(), "N0");
    });
}

struct NameCase {
    const char* cluster;
    const char* queue;
    const char* node;
    int code;
};

// Each case spoils one name and keeps those before it valid, so the code tells which lookup
// failed. DN is a node of the cluster, but on CQ2 and not on CQ.
TEST_F(ClusCtl, UnknownNamesAreRefusedWithTheirCodes) {
    InNode([] {
        StartGateway();
        for (const NameCase& c : {NameCase{"XX", "CQ", "UP", kErrClusterUnknown},
                                  NameCase{"CL", "XX", "UP", kErrClusQueUnknown},
                                  NameCase{"CL", "CQ", "DN", kErrLocateUnknown}}) {
            SCOPED_TRACE(std::string(c.cluster) + "/" + c.queue + "/" + c.node);
            EXPECT_EQ(ClusMsgCtl_OnDispatchPause(c.cluster, c.queue, c.node, kDispatchPause), -1);
            EXPECT_EQ(LastCode(), c.code);
            // GetDestNode takes no node name, and cluster and queue are valid in this case, so it
            // would not be refused.
            if (c.code == kErrLocateUnknown) continue;
            ClusDest dest{};
            EXPECT_EQ(ClusMsgCtl_GetDestNode(c.cluster, c.queue, 0, &dest), -1);
            EXPECT_EQ(LastCode(), c.code);
        }
    });
}

TEST_F(ClusCtl, StartRefusesTablesThatDifferFromTheSetUp) {
    InNode([] {
        InstallFakeLink();
        KrnlShmHead& head = *View().Krnl.Head;
        // A copy, not a reference: the head in shared memory is changed below and put back from it
        // before each next attempt, so that each start sees one difference only. The last start
        // succeeds, so the refused ones leave nothing behind that blocks it.
        const KrnlShmHead kept = head;
        head.NodeOfClusQueNum = kept.NodeOfClusQueNum - 1;
        EXPECT_EQ(ClusMsgCtl_Init(), -1);
        head = kept;
        head.ClusNodeLineNum = 2;   // three distinct nodes
        EXPECT_EQ(ClusMsgCtl_Init(), -1);
        head = kept;
        EXPECT_EQ(ClusMsgCtl_Init(), 0);
    });
}

// --- the broadcast check -------------------------------------------------------

// Of what the fake link sent, the packets on a line.
std::vector<Sent> SentOn(const FakeLink& link, int line) {
    std::vector<Sent> on;
    for (const Sent& s : link.sent)
        if (s.line == line) on.push_back(s);
    return on;
}

// What the sender is told: the result, and the node that gave it, empty when no single node
// decided.
struct Outcome {
    std::int32_t result;
    std::string realRcv;
};

// Reads the one answer on the sender's line and checks its head. The answer comes from the
// cluster's name, not from a node, and carries no broadcast flag or checker index.
Outcome AnswerTo(const FakeLink& link) {
    const std::vector<Sent> answers = SentOn(link, kSenderLine);
    // Anything but exactly one answer becomes a number that shows the count: -100 for none, -102
    // for two.
    if (answers.size() != 1) return {-100 - static_cast<int>(answers.size()), ""};
    const Sent& a = answers[0];
    EXPECT_EQ(a.head().Pkt, CHKACK);
    EXPECT_STREQ(a.head().dest, "SND");
    EXPECT_STREQ(a.head().src, "CL");
    EXPECT_EQ(a.check().BroadcastFlag, 0);
    EXPECT_EQ(a.check().ClusMsgCheckerIdx, 0);
    EXPECT_EQ(a.check().ClusNodeCheckerIdx, 0);
    return {a.entry().Result, a.head().RealRcv};
}

struct CheckCase {
    const char* name;
    std::int32_t local;     // N0's own answer
    std::int32_t up;        // UP's answer, or 0 with answerUp false
    bool answerUp;
    // The cases use 0 or 11; 11 is one second past the configured ClusMsgTimeout of 10.
    int secondsLater;       // ticks of time before the outcome is read
    Outcome outcome;
};

// GoogleTest finds this by its name and argument types and prints the case's name in place of its
// raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ClusCheckOutcome : public kerneltest::NodeTest, public ::testing::WithParamInterface<CheckCase> {
protected:
    ClusCheckOutcome() : NodeTest(GatewayConfig()) {}
};

// Follows one check from the request to the answer. N0's own receiver is asked during OnCheck. If
// its result leaves the question open, a node check goes to UP, whose answer is fed back when the
// case has one. The timer then runs, and exactly one answer must have reached the sender.
TEST_P(ClusCheckOutcome, AnswersTheSender) {
    const CheckCase c = GetParam();
    InNode([c] {
        FakeLink& link = StartGateway();
        link.localResult = c.local;
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 1)), 0);
        const std::vector<Sent> toUp = SentOn(link, kUpLine);
        if (c.local == kChkNotReceived || c.local == kChkUnanswered) {
            ASSERT_EQ(toUp.size(), 1u);
            EXPECT_STREQ(toUp[0].head().dest, "UP");
            // The node check names the original sender as its source, and the broadcast flag marks
            // it as a check sent on by the gateway.
            EXPECT_STREQ(toUp[0].head().src, "SND");
            EXPECT_EQ(toUp[0].check().BroadcastFlag, 1);
            if (c.answerUp) ClusMsgCtl_OnCheckAck(NodeAnswer(toUp[0], c.up));
        }
        link.now += c.secondsLater;
        // Run in every case: where the answer has already gone out, the timer must not send a
        // second one.
        ClusMsgCtl_OnTimer();
        const Outcome got = AnswerTo(link);
        EXPECT_EQ(got.result, c.outcome.result);
        EXPECT_EQ(got.realRcv, c.outcome.realRcv);
        // However the check ended, both lists must be empty and both pools back at their
        // configured sizes of 4 and 8; a checker not given back would be lost to later checks.
        EXPECT_EQ(ClusCheckersOnList(0) + ClusCheckersOnList(1), 0);
        EXPECT_EQ(ClusFreeMsgCheckers(), 4);
        EXPECT_EQ(ClusFreeNodeCheckers(), 8);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ClusCheckOutcome,
    ::testing::Values(CheckCase{"HeldHere", kChkReceived, 0, false, 0, {kChkReceived, "N0"}},
                      CheckCase{"HeldByUp", kChkNotReceived, kChkReceived, true, 0, {kChkReceived, "UP"}},
                      CheckCase{"BeingReceivedByUp", kChkNotReceived, 2, true, 0, {2, "UP"}},
                      CheckCase{"FailedAtUp", kChkNotReceived, kChkRcvFailed, true, 0, {kChkRcvFailed, "UP"}},
                      CheckCase{"NoNodeHasIt", kChkNotReceived, kChkNotReceived, true, 0, {kChkNotReceived, ""}},
                      // Answers without a decision: the time-out answers "unknown".
                      CheckCase{"UpUnsure", kChkNotReceived, kChkUnknown, true, 11, {kChkUnknown, ""}},
                      CheckCase{"UpSilent", kChkNotReceived, 0, false, 11, {kChkUnknown, ""}},
                      // Every node counted, but not every node said "not received":
                      // the message may be held, so no -2.
                      CheckCase{"UpUnanswered", kChkNotReceived, kChkUnanswered, true, 11, {kChkUnknown, ""}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// CQ2 lies on UP and DN and not on N0, so there is no local answer. With no answer from either
// node the result is "unanswered", unlike the "unknown" given when some node did answer.
TEST_F(ClusCtl, CheckNobodyAnswersIsUnanswered) {
    InNode([] {
        FakeLink& link = StartGateway();
        link.lines["DN"] = kDnLine;
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 1)), 0);
        EXPECT_EQ(SentOn(link, kUpLine).size() + SentOn(link, kDnLine).size(), 2u);
        // At exactly 10 seconds the check is still open; it expires at 11.
        link.now += 10;
        ClusMsgCtl_OnTimer();
        EXPECT_TRUE(SentOn(link, kSenderLine).empty()) << "the deadline is not yet past";
        link.now += 1;
        ClusMsgCtl_OnTimer();
        EXPECT_EQ(AnswerTo(link).result, kChkUnanswered);
        EXPECT_EQ(ClusFreeMsgCheckers(), 4);
    });
}

TEST_F(ClusCtl, NodeWithoutLineIsAskedOnceItHasOne) {
    InNode([] {
        FakeLink& link = StartGateway();
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 1)), 0);
        ASSERT_EQ(link.sent.size(), 1u);   // UP only: DN has no line
        // A timer pass must not ask UP again while its answer is awaited.
        ClusMsgCtl_OnTimer();
        EXPECT_EQ(link.sent.size(), 1u);
        link.lines["DN"] = kDnLine;
        ClusMsgCtl_OnTimer();
        const std::vector<Sent> toDn = SentOn(link, kDnLine);
        ASSERT_EQ(toDn.size(), 1u);
        // One "received" settles the check although UP has not answered. The return value 1 means
        // the answer was used; 0 is given for one that no longer matches a check.
        EXPECT_EQ(ClusMsgCtl_OnCheckAck(NodeAnswer(toDn[0], kChkReceived)), 1);
        EXPECT_EQ(AnswerTo(link).realRcv, "DN");
    });
}

TEST_F(ClusCtl, BusyLineSendsTheNodeCheckOnTheNextPass) {
    InNode([] {
        FakeLink& link = StartGateway();
        link.lines["DN"] = kDnLine;
        // The fake link keeps a packet only when the send succeeds, so sent stays empty while the
        // line is busy. Both node checks must remain pending, go out on the first Run, and not be
        // repeated by the second.
        link.sendResult = kSendBusy;
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 1)), 0);
        EXPECT_TRUE(link.sent.empty());
        link.sendResult = 0;
        ClusMsgCtl_Run();
        EXPECT_EQ(link.sent.size(), 2u);
        ClusMsgCtl_Run();
        EXPECT_EQ(link.sent.size(), 2u);
    });
}

TEST_F(ClusCtl, AnswerWithoutLineToTheSenderWaitsForIt) {
    InNode([] {
        FakeLink& link = StartGateway();
        link.lines.erase("SND");
        link.localResult = kChkReceived;
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 1)), 0);
        // List 0 holds checks still waiting for nodes, list 1 those whose answer is made but not
        // yet sent. The checker stays on list 1, over any number of timer passes, until the sender
        // has a line.
        EXPECT_EQ(ClusCheckersOnList(1), 1);
        ClusMsgCtl_OnTimer();
        EXPECT_EQ(ClusCheckersOnList(1), 1);
        link.lines["SND"] = kSenderLine;
        ClusMsgCtl_OnTimer();
        EXPECT_EQ(ClusCheckersOnList(1), 0);
        EXPECT_EQ(AnswerTo(link).result, kChkReceived);
        EXPECT_EQ(ClusFreeMsgCheckers(), 4);
    });
}

TEST_F(ClusCtl, AnswerMadeBeforeTheDeadlineStandsAtExpiry) {
    InNode([] {
        FakeLink& link = StartGateway();
        link.lines.erase("SND");
        link.localResult = kChkReceived;
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 1)), 0);
        // The line is back but busy, so the send at expiry fails. The checker is freed all the
        // same and that answer is not sent later.
        link.lines["SND"] = kSenderLine;
        link.sendResult = kSendBusy;
        link.now += 11;
        ClusMsgCtl_OnTimer();
        EXPECT_EQ(ClusFreeMsgCheckers(), 4) << "freed at expiry whatever the send";
        // Without a line again, the second check's answer has to wait until expiry. The timer must
        // then send the "received" made earlier, not replace it with "unknown". AnswerTo finds one
        // packet, because the busy send was not kept.
        link.lines.erase("SND");
        link.sendResult = 0;
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 2)), 0);
        link.lines["SND"] = kSenderLine;
        link.now += 11;
        ClusMsgCtl_OnTimer();
        const Outcome got = AnswerTo(link);
        EXPECT_EQ(got.result, kChkReceived);
        EXPECT_EQ(got.realRcv, "N0");
    });
}

TEST_F(ClusCtl, SecondCheckWithTheSameIdIsRefused) {
    InNode([] {
        FakeLink& link = StartGateway();
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 1)), 0);
        // A running check is known by sender and id together: the same id from OTHER and a new id
        // from SND are both accepted. The counts of 3 show that the refused check took no checker
        // and sent nothing.
        EXPECT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 1)), -1);
        EXPECT_EQ(LastCode(), kErrAlreadyChecking);
        EXPECT_EQ(ClusMsgCtl_OnCheck(ClusCheck("OTHER", "CL", "CQ", 1)), 0);
        EXPECT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 2)), 0);
        EXPECT_EQ(ClusCheckersOnList(0), 3);
        EXPECT_EQ(SentOn(link, kUpLine).size(), 3u);
    });
}

TEST_F(ClusCtl, BadAnswersAreRefused) {
    InNode([] {
        FakeLink& link = StartGateway();
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ", 1)), 0);
        // The packet sent to UP is the pattern for every answer below, since it carries the
        // checker indexes that lead an answer back to its check.
        const Sent nodeCheck = SentOn(link, kUpLine).at(0);
        struct Bad {
            const char* name;
            void (*spoil)(CHECK_HEAD&);
            int result;
            int code;
        };
        // The pools hold 4 and 8, so message checker 4 and node checker 99 are out of range, while
        // 3 and 7 are valid but free. A free node checker is an error; a free message checker or
        // another check id is taken as a late answer and ignored with 0.
        for (const Bad& b : {Bad{"no broadcast flag", [](CHECK_HEAD& h) { h.BroadcastFlag = 0; }, -1, kErrNotBroadcast},
                             Bad{"checker out of range", [](CHECK_HEAD& h) { h.ClusMsgCheckerIdx = 4; }, -1, kErrBadMsgChecker},
                             Bad{"node checker out of range", [](CHECK_HEAD& h) { h.ClusNodeCheckerIdx = 99; }, -1, kErrBadNodeChecker},
                             Bad{"free node checker", [](CHECK_HEAD& h) { h.ClusNodeCheckerIdx = 7; }, -1, kErrBadNodeChecker},
                             Bad{"free checker", [](CHECK_HEAD& h) { h.ClusMsgCheckerIdx = 3; }, 0, 0},
                             Bad{"other check id", [](CHECK_HEAD& h) { h.CheckId[1] = 9; }, 0, 0}}) {
            SCOPED_TRACE(b.name);
            std::vector<std::uint8_t> answer = NodeAnswer(nodeCheck, kChkReceived);
            CHECK_HEAD check = HostRecordAt<CHECK_HEAD>(answer, kCheckHeadOffset);
            b.spoil(check);
            PutHostRecord(std::span<std::uint8_t>(answer), kCheckHeadOffset, check);
            // Cleared so that a code left by the case before cannot pass for this one's, and so
            // that the ignored answers can be seen to set none.
            SetLastCode(0);
            EXPECT_EQ(ClusMsgCtl_OnCheckAck(answer), b.result);
            EXPECT_EQ(LastCode(), b.code);
        }
        // N0 answered "not received" at once: a second such answer is refused.
        EXPECT_TRUE(SentOn(link, kSenderLine).empty());
        // The unspoiled answer is still accepted, so none of the refused ones changed the check.
        EXPECT_EQ(ClusMsgCtl_OnCheckAck(NodeAnswer(nodeCheck, kChkNotReceived)), 1);
        EXPECT_EQ(AnswerTo(link).result, kChkNotReceived);
        EXPECT_EQ(ClusMsgCtl_OnCheckAck(NodeAnswer(nodeCheck, kChkReceived)), 0) << "its checker is gone";
    });
}

// A node whose pools have the given sizes. In each of the two uses below a different pool runs out
// first.
template <int MsgCheckers, int NodeCheckers>
class ClusPools : public kerneltest::NodeTest {
protected:
    ClusPools() : NodeTest(GatewayConfig(MsgCheckers, NodeCheckers)) {}
};
using ClusFewNodeCheckers = ClusPools<3, 5>;
using ClusFewMsgCheckers = ClusPools<2, 8>;

TEST_F(ClusFewNodeCheckers, CheckBeyondThePoolIsRefusedAndTakesNothing) {
    InNode([] {
        StartGateway();
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 1)), 0);
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 2)), 0);
        // Each check on CQ2 takes a node checker for UP and one for DN, even though DN has no
        // line: 5 - 2 - 2 = 1. The third check needs two, so it is refused and must leave both the
        // last node checker and the last message checker free.
        EXPECT_EQ(ClusFreeNodeCheckers(), 1);
        EXPECT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 3)), -1);
        EXPECT_EQ(LastCode(), kErrNoNodeChecker);
        EXPECT_EQ(ClusFreeNodeCheckers(), 1);
        EXPECT_EQ(ClusFreeMsgCheckers(), 1);
        // The queue name is looked up before checkers are taken, so the code names the queue and
        // not the short pool.
        EXPECT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "XX", 4)), -1);
        EXPECT_EQ(LastCode(), kErrClusQueUnknown);
    });
}

TEST_F(ClusFewMsgCheckers, CheckBeyondThePoolIsRefused) {
    InNode([] {
        StartGateway();
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 1)), 0);
        ASSERT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 2)), 0);
        EXPECT_EQ(ClusMsgCtl_OnCheck(ClusCheck("SND", "CL", "CQ2", 3)), -1);
        EXPECT_EQ(LastCode(), kErrNoMsgChecker);
        // Two accepted checks hold 4 of the 8 node checkers; the refused one holds none.
        EXPECT_EQ(ClusFreeNodeCheckers(), 4);
    });
}

}  // namespace
