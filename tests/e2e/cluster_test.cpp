// A cluster on four nodes started by `zor` on 127.0.0.1: the gateway GATE
// spreads the cluster queue CL/CQ over CN1 (weight 3) and CN2 (weight 1);
// SND sends to CL through GATE. Every node has its own directories,
// namespace and port; in the fault case each line to GATE runs through a
// fault proxy that cuts it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/cluster_records.h"
#include "kernel/records/lines_records.h"
#include "node/segments.h"
#include "support/fault_proxy.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

std::string System(int listenPort, const std::string& extra = "") {
    return zortest::SmallSystem("ListenPort = " + std::to_string(listenPort) +
                                "\nTimeV = 1\nDebugLevel = DEBL4\nDebugMode = 0x3000fff\n" + extra);
}

std::string UpToGate(int gatePort) {
    return "[UpNode]\n" + zortest::UpNode("GATE", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(gatePort) +
                                                      "\nBeatTime = 1\nDeadTime = 4\nConnTime = 5\nConnWaitTime = 1\n");
}

// The same cluster queue record twice: counted once by the start command
// and by the kernel alike.
std::string GateConfig(int port) {
    return System(port, "GateWay = 1\nClusMsgTimeout = 5\n") + "[SelfNode]\nLocalNodeName = GATE\n[DownNode]\n" +
           zortest::DownNode("SND") + zortest::DownNode("CN1") + zortest::DownNode("CN2") + "[RecvQueue]\n" +
           zortest::RecvQueue("R") +
           "[ClusterQueue]\n"
           "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ\nQueueLocate = CN2\nWeight = 1\nResumeTime = 3\n"
           "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ\nQueueLocate = CN1\nWeight = 3\nResumeTime = 3\n"
           "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ\nQueueLocate = CN2\nWeight = 1\nResumeTime = 3\n";
}

// queueSize sizes the node's cluster queue.
constexpr const char* kRoomy = "QueRecordNum = 30\nQueSpaceSize = 60\n";
std::string ClusterNodeConfig(const std::string& name, int gatePort, const std::string& queueSize = kRoomy) {
    return System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = " + name + "\n" + UpToGate(gatePort) +
           "[RecvQueue]\n" + zortest::RecvQueue("CQ", "ClusterQueueFlag = 1\n" + queueSize);
}

std::string SenderConfig(int gatePort) {
    return System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = SND\n" + UpToGate(gatePort) +
           "[Route]\n[RouteRecord]\nDestName = CL\nRouteNodeName = GATE\n[SendQueue]\n" +
           zortest::SendQueue("SQ", "CL", std::string("QueRcvName = CQ\nQueSndBlkTimeout = 5\n") + kRoomy) + "[RecvQueue]\n" +
           zortest::RecvQueue("R");
}

struct GateTables {
    int clusters, ques, nodes;
    char firstNode[kNodeNameSize];
    int firstWeight, secondWeight;
    int linesUp;
};

GateTables ReadGate(const PairNode& gate) {
    gate.Use();
    return e2e::ReadTables<GateTables>([] {
        GateTables t{};
        const KrnlShmView& k = View().Krnl;
        t.clusters = k.Head->ClusterNum;
        t.ques = k.Head->ClusterQueNum;
        t.nodes = k.Head->NodeOfClusQueNum;
        const auto* nodes = reinterpret_cast<const NodeOfClusQue*>(k.NodeOfClusQue);
        const auto* rows = reinterpret_cast<const ClusNodeLine*>(k.ClusNodeLine);
        std::memcpy(t.firstNode, rows[nodes[0].LineIdx].NodeName, sizeof t.firstNode);
        t.firstWeight = nodes[0].Weight;
        t.secondWeight = t.nodes > 1 ? nodes[1].Weight : 0;
        const auto* sip = reinterpret_cast<const SIP*>(k.SIP);
        for (int i = 1; i < k.Head->LineNum; ++i) t.linesUp += sip[i].stats == SIP_CONNECTED ? 1 : 0;
        return t;
    });
}

void Put(const PairNode& node, const std::vector<std::string>& names) {
    node.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (const std::string& name : names) {
                      std::string body = "body of " + name;
                      ZORMSG_INFO info = e2e::Attributes("SQ", name, BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << node.SysLog();
}

// The names of the messages got from CQ, in arrival order: at most `most`,
// each waited for up to `wait` seconds.
std::vector<std::string> Got(const PairNode& node, std::size_t most, int wait) {
    node.Use();
    const std::string listing = node.LogDir() + "/got.txt";
    zortest::WriteFile(listing, "");
    EXPECT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string text;
                  for (std::size_t k = 0; k < most; ++k) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "CQ");
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, wait) != 0) break;
                      text += std::string(info.MsgName) + "\n";
                      // After each: a getter that runs out of time still tells
                      // what it took.
                      zortest::WriteFile(listing, text);
                  }
              }),
              0);
    std::vector<std::string> names;
    const std::string text = zortest::ReadFile(listing);
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        names.push_back(text.substr(at, nl - at));
    return names;
}

class Cluster : public testing::Test {
protected:
    // Each node reaches GATE on the port given (GATE's own, or a proxy's).
    void StartAll(const std::string& cn2Queue = kRoomy, int cn1Port = 0, int cn2Port = 0, int sndPort = 0) {
        ASSERT_NO_FATAL_FAILURE(gate_.Start(GateConfig(port_)));
        ASSERT_NO_FATAL_FAILURE(cn1_.Start(ClusterNodeConfig("CN1", cn1Port != 0 ? cn1Port : port_)));
        ASSERT_NO_FATAL_FAILURE(cn2_.Start(ClusterNodeConfig("CN2", cn2Port != 0 ? cn2Port : port_, cn2Queue)));
        ASSERT_NO_FATAL_FAILURE(snd_.Start(SenderConfig(sndPort != 0 ? sndPort : port_)));
        ASSERT_TRUE(WaitFor([&] { return ReadGate(gate_).linesUp == 3; }, 60s)) << gate_.SysLog();
    }

    int port_ = e2e::FreePort();
    PairNode gate_{"GATE", nullptr}, cn1_{"CN1", nullptr}, cn2_{"CN2", nullptr}, snd_{"SND", nullptr};
};

TEST_F(Cluster, GatewayRunsWithTheTablesTheStartCommandSized) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const GateTables t = ReadGate(gate_);
    EXPECT_EQ(t.clusters, 1);
    EXPECT_EQ(t.ques, 1);
    EXPECT_EQ(t.nodes, 2);
    EXPECT_STREQ(t.firstNode, "CN1");
    EXPECT_EQ(t.firstWeight, 3);
    EXPECT_EQ(t.secondWeight, 1);
    EXPECT_EQ(gate_.SysLog().find("ClusMsgCtl_Init"), std::string::npos) << gate_.SysLog();
}

TEST_F(Cluster, MessagesSpreadByWeight) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_NO_FATAL_FAILURE(Put(snd_, {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
    // CN1 (weight 3) and CN2 (weight 1) in turn: CN1, CN2, CN1, CN1, twice.
    EXPECT_EQ(Got(cn1_, 6, 60), (std::vector<std::string>{"m1", "m3", "m4", "m5", "m7", "m8"}))
        << gate_.SysLog() << cn1_.SysLog();
    EXPECT_EQ(Got(cn2_, 2, 60), (std::vector<std::string>{"m2", "m6"})) << cn2_.SysLog();
    // Each message once: nothing more arrives.
    EXPECT_TRUE(Got(cn1_, 1, 3).empty());
    EXPECT_TRUE(Got(cn2_, 1, 1).empty());
}

TEST_F(Cluster, NodeThatRefusesIsSkippedUntilItsResumeTimeRanOut) {
    // CN2's queue holds one message: the next request it is given is
    // refused, and the gateway pauses CN2 for its ResumeTime (3 s).
    ASSERT_NO_FATAL_FAILURE(StartAll("QueSpaceSize = 1\n"));
    ASSERT_NO_FATAL_FAILURE(Put(snd_, {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
    // m6, refused by CN2, is requested again and goes to CN1.
    EXPECT_EQ(Got(cn1_, 7, 60), (std::vector<std::string>{"m1", "m3", "m4", "m5", "m6", "m7", "m8"}))
        << gate_.SysLog() << cn2_.SysLog();
    EXPECT_EQ(Got(cn2_, 2, 5), std::vector<std::string>{"m2"});
    // Resumed, CN2 takes its turn again.
    std::this_thread::sleep_for(4s);
    ASSERT_NO_FATAL_FAILURE(Put(snd_, {"n1", "n2", "n3", "n4"}));
    EXPECT_EQ(Got(cn2_, 1, 60), std::vector<std::string>{"n1"}) << gate_.SysLog();
    EXPECT_EQ(Got(cn1_, 3, 60), (std::vector<std::string>{"n2", "n3", "n4"}));
}

TEST_F(Cluster, NoMessageIsDeliveredTwiceWhileTheGatewaysLinesAreCut) {
    std::vector<std::unique_ptr<faultrig::FaultProxy>> proxies;
    for (int k = 0; k < 3; ++k) proxies.push_back(std::make_unique<faultrig::FaultProxy>(port_, 7 + k));
    for (const auto& p : proxies) ASSERT_GT(p->port(), 0);
    ASSERT_NO_FATAL_FAILURE(StartAll(kRoomy, proxies[0]->port(), proxies[1]->port(), proxies[2]->port()));
    std::vector<std::string> names;
    for (int k = 1; k <= 24; ++k) names.push_back("m" + std::to_string(k));
    // Slow lines, cut again and again while the messages cross.
    for (const auto& p : proxies) p->SetFaults({.delay = 40ms});
    // The put forks its application: under the sanitizers a lock that
    // another thread holds at the fork stays held in the child, and a
    // starting thread takes the allocator's. The fork waits until the
    // cutter has started.
    std::atomic<bool> cutting{false};
    std::thread cutter([&] {
        cutting = true;
        for (int cut = 0; cut < 8; ++cut) {
            std::this_thread::sleep_for(1200ms);
            for (const auto& p : proxies) p->Cut();
        }
        for (const auto& p : proxies) p->SetFaults({});
    });
    while (!cutting) std::this_thread::sleep_for(1ms);
    Put(snd_, names);
    cutter.join();
    // Whatever arrives, arrives once.
    std::map<std::string, int> seen;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (seen.size() < names.size() && std::chrono::steady_clock::now() < deadline)
        for (PairNode* node : {&cn1_, &cn2_})
            for (const std::string& name : Got(*node, names.size(), 1)) ++seen[name];
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(seen.size(), names.size()) << snd_.SysLog() << gate_.SysLog();
}

TEST_F(Cluster, WithNoNodeAvailableTheSenderWaitsAndDeliversLater) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    for (PairNode* node : {&cn1_, &cn2_}) {
        const auto stop = node->Zor({"-cstop", "-y"});
        ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    }
    ASSERT_TRUE(WaitFor([&] { return ReadGate(gate_).linesUp == 1; }, 60s)) << gate_.SysLog();
    ASSERT_NO_FATAL_FAILURE(Put(snd_, {"late"}));
    // The gateway answers the request with 4011; the sender keeps the message.
    ASSERT_TRUE(WaitFor([&] { return gate_.SysLog().find("find no dest is available") != std::string::npos; }, 60s))
        << gate_.SysLog();
    ASSERT_NO_FATAL_FAILURE(cn2_.Start(ClusterNodeConfig("CN2", port_)));
    EXPECT_EQ(Got(cn2_, 1, 90), std::vector<std::string>{"late"}) << snd_.SysLog() << gate_.SysLog();
    EXPECT_NE(snd_.SysLog().find("AckCode = 4011"), std::string::npos) << snd_.SysLog();
}

}  // namespace
