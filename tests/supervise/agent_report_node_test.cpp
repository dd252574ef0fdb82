// A station against a running node: the framing, every report's rows and
// detail frames, and the clear action.
#include <gtest/gtest.h>

#include "agent_node.h"
#include "supervise/agent_frame.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

class AgentReports : public AgentNode {};

std::vector<std::string> Names(const Rows& rows, std::size_t field) {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.at(field));
    return names;
}

TEST_F(AgentReports, FramingKeepsTheConnectionOrClosesIt) {
    station::Station s = Connected();
    // An unknown letter: a lone newline, and the connection stays.
    ASSERT_TRUE(s.SendFrame("W"));
    EXPECT_EQ(s.ReadLine(), "\n");
    ASSERT_TRUE(s.Ask("Z").has_value());

    // A header of 50 blanks closes the connection without a reply.
    ASSERT_TRUE(s.SendRaw(std::string(50, ' ')));
    EXPECT_TRUE(s.ClosedByPeer());

    // So does a body above the cap, before any of it is read.
    station::Station big = Connected();
    ASSERT_TRUE(big.SendRaw(FrameHeader(0).replace(0, 8, "99999999")));
    EXPECT_TRUE(big.ClosedByPeer());

    // Nine stations are served; a tenth that proves the secret finds no
    // slot and is closed.
    std::vector<station::Station> nine;
    for (int k = 0; k < 9; ++k) {
        nine.push_back(Connected());
        ASSERT_TRUE(nine.back().Ask("Z").has_value()) << k;
    }
    station::Station tenth = Unproven();
    EXPECT_FALSE(tenth.Authenticate(Secret()));
    EXPECT_TRUE(tenth.ClosedByPeer());
    EXPECT_NE(node_.SysLogText().find("station beyond the free slots refused, IP=127.0.0.1"), std::string::npos);
}

TEST_F(AgentReports, NodeProgramsAndState) {
    station::Station s = Connected();
    const auto nodes = s.Ask("A");
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->Flag, '0');
    // Row 0 is the node's own listener, open since the kernel started.
    EXPECT_EQ(nodes->Rows, (Rows{{"0", "N0", "1", "IP=0.0.0.0 PORT=0"}, {"1", "UP", "0", " "}}));

    const auto programs = s.Ask("D");
    ASSERT_TRUE(programs);
    ASSERT_EQ(programs->Rows.size(), 1u);
    EXPECT_EQ(programs->Rows[0], (std::vector<std::string>{"200", "3", "3", "0", "app"}));

    const auto state = s.Ask("Z");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->Rows.size(), 1u);
    EXPECT_EQ(state->Rows[0][0], "0");
    EXPECT_EQ(state->Rows[0][2], "1");
    EXPECT_EQ(state->Rows[0][3], " ");
}

TEST_F(AgentReports, ReceiveQueuesWithDetailsAndClear) {
    PutMessages("RQD", "disk", 3);
    PutMessages("RQA", "mem", 2);
    station::Station s = Connected();

    const auto summary = s.Ask("C");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Flag, '0');
    EXPECT_EQ(summary->Rows, (Rows{{"RQA", "0", "2", "0"}, {"RQD", "0", "3", "0"}}));  // no EVENT row

    // Ready messages (mode 1) of queue index 1: RQD, read from its data file.
    const auto details = s.Ask("C 1 1");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->Flag, '1');
    ASSERT_EQ(details->Details.size(), 3u);
    EXPECT_EQ(Names(details->Details, 1), (std::vector<std::string>{"disk0", "disk1", "disk2"}));
    for (const auto& row : details->Details) {
        ASSERT_EQ(row.size(), 12u);
        EXPECT_EQ(row[2], "8");                       // MsgLen
        EXPECT_EQ(row[3].rfind("N0:", 0), 0u);        // message id with its source node
        EXPECT_EQ(row[11], "100");                    // ready: complete
    }
    // Mode 0 (being received) of the same queue: none, so no details.
    const auto none = s.Ask("C 0 1");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Flag, '0');
    EXPECT_TRUE(none->Details.empty());

    // Clear by name, then by message id: the report that follows shows them gone.
    const std::vector<std::string> id = [&] {
        std::vector<std::string> parts;
        std::string text = details->Details[2][3];
        for (std::size_t at; (at = text.find(':')) != std::string::npos; text.erase(0, at + 1))
            parts.push_back(text.substr(0, at));
        parts.push_back(text);
        return parts;
    }();
    const std::string byName = "4 x 0 0 0 0 0 0 disk0 0";
    const std::string byId = "1 x " + id[1] + " " + id[2] + " " + id[3] + " 0 0 0 x 0";
    const auto cleared = s.Ask("CV0 1;" + byName + ";" + byId);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->Rows.at(1), (std::vector<std::string>{"RQD", "0", "1", "0"}));
    const auto left = s.Ask("C 1 1");
    ASSERT_TRUE(left);
    EXPECT_EQ(Names(left->Details, 1), (std::vector<std::string>{"disk1"}));

    // Descriptor counts: high-water and free of messages and units.
    const auto des = s.Ask("Y");
    ASSERT_TRUE(des);
    EXPECT_EQ(Names(des->Rows, 0), (std::vector<std::string>{"RQA", "RQD"}));
    for (const auto& row : des->Rows)
        if (row.at(0) == "RQD") {
            EXPECT_EQ(row.at(2), "19");  // 20 descriptors, one message left
        }
}

TEST_F(AgentReports, SendQueueWithDetailsAndClear) {
    PutMessages("SQ", "out", 2);  // UP is not there: they wait
    station::Station s = Connected();
    const auto summary = s.Ask("B");
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->Rows.size(), 1u);
    EXPECT_EQ(summary->Rows[0], (std::vector<std::string>{"SQ", "2", "0", "0", "0"}));

    const auto waiting = s.Ask("B 0 0");
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->Details.size(), 2u);
    EXPECT_EQ(waiting->Details[0].size(), 14u);
    EXPECT_EQ(waiting->Details[0][1], "out0");
    EXPECT_EQ(waiting->Details[0][8], "UP");
    EXPECT_EQ(waiting->Details[0][9], "R");
    // Being sent (mode 1): none, flag '0'.
    const auto sending = s.Ask("B 1 0");
    ASSERT_TRUE(sending);
    EXPECT_EQ(sending->Flag, '0');

    const auto cleared = s.Ask("BV0 0;4 x 0 0 0 0 0 0 out1 0");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->Rows.at(0)[1], "1");

    const auto des = s.Ask("X");
    ASSERT_TRUE(des);
    ASSERT_EQ(des->Rows.size(), 1u);
    EXPECT_EQ(des->Rows[0].size(), 5u);
    EXPECT_EQ(des->Rows[0][0], "SQ");
}

TEST_F(AgentReports, EventsTransactionsAndPublishSubscribeOff) {
    station::Station s = Connected();
    const auto events = s.Ask("E 0 -1");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->Rows.size(), 1u);
    EXPECT_EQ(events->Rows[0].size(), 17u);
    EXPECT_EQ(events->Rows[0][16], "0");

    // No transaction holds anything: no frames, a lone newline.
    ASSERT_TRUE(s.SendFrame("F"));
    EXPECT_EQ(s.ReadLine(), "\n");

    // Without publish/subscribe the queue and topic reports are empty.
    for (const char* command : {"O", "P", "Q", "R"}) {
        const auto reply = s.Ask(command);
        ASSERT_TRUE(reply) << command;
        EXPECT_EQ(reply->Flag, '0') << command;
        EXPECT_TRUE(reply->Rows.empty()) << command;
    }
}

TEST_F(AgentReports, StopsWithTheNode) {
    std::string out;
    ASSERT_EQ(RunZor({"-cstop", "-y"}, &out), 0) << out;
    started_ = false;
    EXPECT_EQ(out, "ZOR Quiescence stop OK!!!\n\n") << node_.SysLogText();
    EXPECT_TRUE(WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(20)));
    EXPECT_NE(node_.SysLogText().find("zorsupervise end"), std::string::npos);
}

}  // namespace
}  // namespace agenttest
