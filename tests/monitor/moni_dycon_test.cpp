// The rounds of on-demand lines against the fake dialer: a DYCON line is
// requested while messages wait and closed after the idle rounds; a DIAL
// line is dialled once, requested when connected and hung up after the
// kernel has closed it; one DIAL line at a time; dials whose messages left
// or that never connect are ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/records/lines_records.h"
#include "monitor/dialer.h"
#include "monitor/fake_dialer_dir.h"
#include "monitor/moni_fixture.h"
#include "monitor/moni_dycon.h"
#include "monitor/moni_loop.h"
#include "node/attach.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "support/node_fixture.h"

namespace {

constexpr int kIdleRounds = kDyConIdleSeconds / kMoniRoundSeconds;          // 20
constexpr int kConnectRounds = kDialConnectLimitSeconds / kMoniRoundSeconds;  // 40

// One on-demand node and its tag, as the kernel would keep it: a close
// request is answered with "closed" before the next round.
struct Line {
    DyConNode node;
    std::uint8_t tag = kAnpTagIdle;
};

Line Dycon(int row) { return {DyConNode{row, kLineTypeDycon, false, "", "", ""}}; }
Line Dial(int row, const char* entry) { return {DyConNode{row, kLineTypeDial, false, entry, "user", "pw"}}; }

class DyConTest : public testing::Test {
protected:
    void InChild(const std::function<void()>& body) { EXPECT_EQ(monifix::RunAsMonitor(body), 0); }
    // One round over the lines, then the kernel's answer to close requests.
    void Round(std::vector<Line*> lines) {
        for (Line* line : lines) line->tag = state_.Step(line->node, line->tag);
        for (Line* line : lines)
            if (line->tag == kAnpTagCloseAsked) line->tag = kAnpTagClosed;
    }
    // Rounds until pred holds (at most limit); how many were run.
    int RoundsUntil(std::vector<Line*> lines, const std::function<bool()>& pred, int limit = 100) {
        int rounds = 0;
        while (!pred() && rounds < limit) {
            Round(lines);
            ++rounds;
        }
        return rounds;
    }
    size_t Count(const std::string& call) const {
        const auto calls = dialer_.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    nodefix::NodeDir dir_;
    FakeDialerDir dialer_;
    DyConState state_;
};

TEST_F(DyConTest, DyconLineIsKeptWhileMessagesWaitAndClosedAfterTheIdleRounds) {
    InChild([&] {
        Line line = Dycon(1);
        line.node.waiting = true;
        Round({&line});
        EXPECT_EQ(line.tag, kAnpTagKeep);
        EXPECT_EQ(state_.IdleLeft(1), kDyConIdleSeconds);

        // 60, 57, ..., 3, 0 while nothing waits, then the close request.
        line.node.waiting = false;
        for (int round = 1; round <= kIdleRounds; ++round) {
            line.tag = state_.Step(line.node, line.tag);
            ASSERT_EQ(line.tag, kAnpTagKeep) << round;
            EXPECT_EQ(state_.IdleLeft(1), kDyConIdleSeconds - round * kMoniRoundSeconds);
        }
        line.tag = state_.Step(line.node, line.tag);
        EXPECT_EQ(line.tag, kAnpTagCloseAsked);
        EXPECT_EQ(state_.Step(line.node, line.tag), kAnpTagCloseAsked);  // only the kernel moves it on
        EXPECT_EQ(state_.Step(line.node, kAnpTagClosed), kAnpTagIdle);
        EXPECT_EQ(state_.Step(line.node, kAnpTagIdle), kAnpTagIdle);

        // Messages again: a closed line is requested anew.
        line.node.waiting = true;
        EXPECT_EQ(state_.Step(line.node, kAnpTagClosed), kAnpTagKeep);
        EXPECT_EQ(state_.Step(line.node, kAnpTagCloseAsked), kAnpTagCloseAsked);
    });
    EXPECT_TRUE(dialer_.Calls().empty());
}

TEST_F(DyConTest, DialLineIsDialledOnceRequestedWhenUpAndHungUpAfterTheKernelClosedIt) {
    dialer_.Set("auto-connect");
    InChild([&] {
        Line line = Dial(1, "NODEA");
        line.node.waiting = true;
        Round({&line});
        EXPECT_EQ(state_.Dialled(), 1);
        EXPECT_EQ(line.tag, kAnpTagIdle);
        Round({&line});  // still connecting: waits, no second dial
        EXPECT_EQ(line.tag, kAnpTagIdle);
        Round({&line});
        EXPECT_EQ(line.tag, kAnpTagKeep);
        EXPECT_EQ(Count("dialled NODEA user"), 1u);

        line.node.waiting = false;
        const int rounds = RoundsUntil({&line}, [&] { return line.tag == kAnpTagClosed; });
        EXPECT_EQ(rounds, kIdleRounds + 1);
        EXPECT_TRUE(dialer_.Connected("NODEA"));  // not before the kernel closed the line
        Round({&line});
        EXPECT_EQ(line.tag, kAnpTagIdle);
        EXPECT_EQ(state_.Dialled(), -1);
    });
    EXPECT_FALSE(dialer_.Connected("NODEA"));
    EXPECT_EQ(dialer_.Calls(), (std::vector<std::string>{"dialled NODEA user", "hangup h-NODEA"}));
    EXPECT_EQ(dialer_.Read("passwords"), "NODEA pw\n");
}

TEST_F(DyConTest, TwoDialLinesAreDialledOneAfterTheOther) {
    dialer_.Set("dial-state", "connected");
    InChild([&] {
        Line a = Dial(1, "NODEA"), b = Dial(2, "NODEB");
        a.node.waiting = b.node.waiting = true;
        Round({&a, &b});
        Round({&a, &b});
        EXPECT_EQ(a.tag, kAnpTagKeep);
        EXPECT_EQ(b.tag, kAnpTagIdle);
        a.node.waiting = false;
        const int rounds = RoundsUntil({&a, &b}, [&] { return state_.Dialled() == 2; });
        EXPECT_EQ(rounds, kIdleRounds + 2);  // counted down, closed, hung up; B in the same round
        EXPECT_FALSE(dialer_.Connected("NODEA"));
        Round({&a, &b});
        EXPECT_EQ(b.tag, kAnpTagKeep);
    });
    EXPECT_EQ(dialer_.Calls(),
              (std::vector<std::string>{"dialled NODEA user", "hangup h-NODEA", "dialled NODEB user"}));
}

TEST_F(DyConTest, DialThatCannotStartIsRetriedAndLetsTheNextLineDial) {
    dialer_.Set("fail-dial", "code 7\nno modem");
    InChild([&] {
        Line a = Dial(1, "NODEA"), b = Dial(2, "NODEB");
        a.node.waiting = b.node.waiting = true;
        Round({&a, &b});
        EXPECT_EQ(state_.Dialled(), -1);
        dialer_.Clear("fail-dial");
        Round({&a, &b});
        EXPECT_EQ(state_.Dialled(), 1);
    });
    const std::string log = dir_.SysLogText();
    EXPECT_NE(log.find("DyConMoni: Start_Process[7][NODEA]"), std::string::npos) << log;
    EXPECT_NE(log.find("DyConMoni: Start_Process[7][NODEB]"), std::string::npos) << log;
    EXPECT_NE(log.find("no modem"), std::string::npos);
}

// Messages that leave while the line is being dialled: the line is never
// asked for, so the dial is followed until it ends or is ended.
struct LeftCase {
    const char* state;  // the connection after the dial
    int rounds;         // until the dial is forgotten
    bool hungUp;
};

class DialLeft : public DyConTest, public testing::WithParamInterface<LeftCase> {};

TEST_P(DialLeft, DialWhoseMessagesLeftIsForgottenOrEnded) {
    const LeftCase& c = GetParam();
    dialer_.Set("dial-state", c.state);
    InChild([&] {
        Line a = Dial(1, "NODEA");
        a.node.waiting = true;
        Round({&a});
        ASSERT_EQ(state_.Dialled(), 1);
        a.node.waiting = false;
        EXPECT_EQ(RoundsUntil({&a}, [&] { return state_.Dialled() == -1; }), c.rounds);
        EXPECT_EQ(a.tag, kAnpTagIdle);
    });
    EXPECT_EQ(Count("hangup h-NODEA"), c.hungUp ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(States, DialLeft,
                         testing::Values(LeftCase{"disconnected", 1, false},
                                         LeftCase{"connecting", kConnectRounds, true},
                                         LeftCase{"connected", kIdleRounds + 1, true}),
                         [](const testing::TestParamInfo<LeftCase>& info) { return std::string(info.param.state); });

TEST_F(DyConTest, StuckDialIsEndedAndTheNextLineDialled) {
    InChild([&] {
        Line a = Dial(1, "NODEA"), b = Dial(2, "NODEB");
        a.node.waiting = b.node.waiting = true;
        EXPECT_EQ(RoundsUntil({&a, &b}, [&] { return state_.Dialled() == 2; }), kConnectRounds + 1);
    });
    EXPECT_NE(dir_.SysLogText().find("DyConMoni: [NODEA] not connected in time, hang up"), std::string::npos);
    EXPECT_EQ(dialer_.Calls(),
              (std::vector<std::string>{"dialled NODEA user", "hangup h-NODEA", "dialled NODEB user"}));
}

}  // namespace

namespace {

// A node with up nodes HUB1 (DYCON), HUB2 (permanent) and HUB3 (DYCON), and
// send queues Q0 and Q1 to HUB1, Q2 to HUB2 and Q3 to a node it does not
// know.
nodefix::NodeShape QueueShape() {
    nodefix::NodeShape s = monifix::MoniShape();
    s.krnl.UpNodeNum = 3;
    s.krnl.LineNum = s.krnl.AdjNodeNum = 3 + 5;
    s.krnl.DefaultQueNum = 3 + 1;
    s.msg.SndQueNum = 4;
    s.msg.PriorityNum = 40;
    return s;
}

void PrepareQueues(nodefix::NodeObjects& objects) {
    monifix::PrepareNode(objects, monifix::Program(1, 'C', 1, ""));
    KrnlShmView& krnl = View().Krnl;
    MsgShmView& msg = View().Msg;
    auto* anp = reinterpret_cast<ANP*>(krnl.ANP);
    const char* names[] = {"SELF", "HUB1", "HUB2", "HUB3"};
    const char types[] = {kLineTypeDycon, '0', kLineTypeDycon};
    for (int r = 0; r < 4; ++r) std::snprintf(anp[r].name, sizeof anp[r].name, "%s", names[r]);
    for (int k = 0; k < 3; ++k) {
        std::snprintf(krnl.UpNode[k].UpName, sizeof krnl.UpNode[k].UpName, "%s", names[k + 1]);
        krnl.UpNode[k].LineType = types[k];
        anp[k + 1].tag = types[k] == '0' ? kAnpTagKeep : kAnpTagIdle;
    }
    const char* dests[] = {"HUB1", "HUB1", "HUB2", "ELSEWHERE"};
    for (int q = 0; q < 4; ++q) {
        std::snprintf(msg.SendQueue[q].QueDestNode, sizeof msg.SendQueue[q].QueDestNode, "%s", dests[q]);
        msg.SndQ[q].MsgNum = 0;
    }
}

TEST(DyConMoniTables, EachNodeCountsAllItsQueuesOnceARound) {
    nodefix::NodeDir dir;
    FakeDialerDir dialer;
    nodefix::NodeHolder holder(QueueShape(), PrepareQueues);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(nodefix::RunChild([] {
                  monifix::AttachAsMonitor();
                  ANP* anp = reinterpret_cast<ANP*>(View().Krnl.ANP);
                  SND_Q* queues = View().Msg.SndQ;
                  queues[1].MsgNum = 1;
                  queues[2].MsgNum = 3;
                  queues[3].MsgNum = 2;
                  for (int round = 0; round < kIdleRounds + 5; ++round) DyConMoni();
                  EXPECT_EQ(anp[1].tag, kAnpTagKeep);
                  EXPECT_EQ(anp[2].tag, kAnpTagKeep);  // a permanent line is not the monitor's
                  EXPECT_EQ(anp[3].tag, kAnpTagIdle);

                  // Two empty queues to HUB1 count its idle time down once a round.
                  queues[1].MsgNum = 0;
                  int rounds = 0;
                  while (anp[1].tag == kAnpTagKeep && rounds < 100) {
                      DyConMoni();
                      ++rounds;
                  }
                  EXPECT_EQ(rounds, kIdleRounds + 1);
                  EXPECT_EQ(anp[1].tag, kAnpTagCloseAsked);
                  anp[1].tag = kAnpTagClosed;  // as the kernel answers
                  DyConMoni();
                  EXPECT_EQ(anp[1].tag, kAnpTagIdle);
                  EXPECT_EQ(anp[2].tag, kAnpTagKeep);
                  zo_end();
              }),
              0);
    EXPECT_TRUE(dialer.Calls().empty());
}

}  // namespace
