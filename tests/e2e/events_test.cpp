// Reports and event messages on nodes started by `zor`: each report arrives,
// with its code and text, in the queues it is routed to (the node's EVENT
// queue, the message's report queue); expired messages leave their queues
// with their codes; a full EVENT queue stops the node's lines unless the
// node was started with -E; a node short of disk space does not start.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "kernel/records/report_records.h"
#include "node/msgdes.h"
#include "node/segments.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// An event as an application gets it.
struct Event {
    std::string code;
    std::string reason;
    std::uint32_t style = 0;
    ZORMSG_INFO about{};     // the reported message's information, when it carries one
    int contentLength = -1;  // -1: no content came
    std::string content;
};

// The events of a queue in store order, got until none is left.
std::vector<Event> TakeEvents(const char* queue) {
    std::vector<Event> events;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return events;
    const int rc = RunApp([&](ZOR_ID& id) {
        close(pipeFds[0]);
        for (;;) {
            ZORMSG_INFO info{};
            ZOREVENT_INFO event{};
            char* content = nullptr;
            if (zor_getevent(&id, queue, &info, &event, &content, 0) != 0) break;
            std::string line = std::string(event.evFlag, strnlen(event.evFlag, sizeof event.evFlag)) + '\x1f' +
                               std::string(event.reason, strnlen(event.reason, sizeof event.reason)) + '\x1f' +
                               std::to_string(event.style) + '\x1f' +
                               std::string(info.MsgName, strnlen(info.MsgName, sizeof info.MsgName)) + '\x1f' +
                               std::to_string(content == nullptr ? -1 : info.MsgLen) + '\x1f' +
                               (content == nullptr ? std::string() : std::string(content, info.MsgLen)) + '\x1e';
            ASSERT_EQ(write(pipeFds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        close(pipeFds[1]);
    });
    close(pipeFds[1]);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    EXPECT_EQ(rc, 0);
    for (std::size_t at = 0, end; (end = all.find('\x1e', at)) != std::string::npos; at = end + 1) {
        std::vector<std::string> fields;
        for (std::size_t from = at, sep; from <= end; from = sep + 1) {
            sep = all.find('\x1f', from);
            if (sep == std::string::npos || sep > end) sep = end;
            fields.push_back(all.substr(from, sep - from));
            if (fields.size() == 6) {
                fields.back() = all.substr(from, end - from);
                break;
            }
        }
        Event e;
        e.code = fields[0];
        e.reason = fields[1];
        e.style = static_cast<std::uint32_t>(std::stoul(fields[2]));
        std::snprintf(e.about.MsgName, sizeof e.about.MsgName, "%s", fields[3].c_str());
        e.contentLength = std::stoi(fields[4]);
        e.content = fields[5];
        events.push_back(e);
    }
    return events;
}

void Put(const char* queue, const std::string& name, const std::string& body, int expiry, std::int32_t reportType,
         const char* reportQueue = "RPT") {
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info = Attributes(queue, name, BUF_MSG, body.size());
                  info.Expiry = expiry;
                  info.ReportType = reportType;
                  std::snprintf(info.ReportQName, sizeof info.ReportQName, "%s", reportQueue);
                  std::string data = body;
                  ASSERT_EQ(zor_putmsg(&id, &info, data.data(), 30), 0) << id.zorerrno;
              }),
              0);
}

// Messages of a queue an application can still get.
int Gettable(const char* queue) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    RunApp([&](ZOR_ID& id) {
        int n = 0;
        for (;;) {
            ZORMSG_INFO info{};
            std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
            char* content = nullptr;
            if (zor_getmsg(&id, &info, &content, 0) != 0) break;
            ++n;
        }
        ASSERT_EQ(write(pipeFds[1], &n, sizeof n), static_cast<ssize_t>(sizeof n));
    });
    close(pipeFds[1]);
    int n = -1;
    if (read(pipeFds[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = -1;
    close(pipeFds[0]);
    return n;
}

std::string RecvQueue(const std::string& name, const std::string& mode, int records = 10) {
    return "[RecvQueueRecord]\nQueRcvName = " + name + "\nQueRecordNum = " + std::to_string(records) +
           "\nQueSpaceSize = 20\nQueSaveMode = " + mode + "\n";
}

// One node ONE with a send queue toward FAR, an up node nobody serves.
std::string OneNode(const std::string& systemExtra, const std::string& farPort, int eventRecords = 10) {
    return "[System]\nProcessNum = 6\nZcliProcNum = 2\nSendBufferNum = 40\nRecvBufferNum = 40\nSuperviseFlag = 0\n"
           "ClientFlag = 0\nTimeV = 1\nDebugLevel = DEBL4\nDebugMode = 0x3000fff\n" + systemExtra +
           "[SelfNode]\nLocalNodeName = ONE\n"
           "[UpNode]\n[UpNodeRecord]\nUpName = FAR\nNodeIP = 127.0.0.1\nConnPort = " + farPort +
           "\nConnWaitTime = 60\n"
           "[SendQueue]\n[SendQueueRecord]\nQueSndName = TOFAR\nQueDestNode = FAR\nQueRcvName = R\n"
           "QueRecordNum = 10\nQueSpaceSize = 20\n[PriorRecord]\nPriorNo = 4\nPriorSndBlkNum = 2\n"
           "[RecvQueue]\n" + RecvQueue("EVENT", "Disk", eventRecords) + RecvQueue("Q", "Buff") + RecvQueue("QD", "Disk") +
           RecvQueue("RPT", "Disk");
}

constexpr int kExpiry = 2;   // seconds; the node's TimeV is 1

TEST(Events, ExpiredMessagesLeaveWithTheirCodesIntoTheEventAndReportQueues) {
    PairNode node("ONE", nullptr);
    node.Start(OneNode("SystemEvent = WaitDealTmOut|SndTmOut\nEventContentSize = 10\n", std::to_string(FreePort())));
    const std::string body = Body(300, 1);
    Put("Q", "buff-expires", body, kExpiry, EventStyle::WaitDealTmOut);
    Put("QD", "disk-expires", body, kExpiry, EventStyle::WaitDealTmOut);
    Put("Q", "stays", body, -1, EventStyle::WaitDealTmOut);
    Put("TOFAR", "never-sent", body, kExpiry, EventStyle::SndTmOut);

    ASSERT_TRUE(WaitFor([&] { return node.SysLog().find("MsgName = [never-sent]") != std::string::npos; }, 20s))
        << node.SysLog();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Gettable("QD"), 0);
    EXPECT_EQ(Gettable("Q"), 1);

    struct Expect {
        const char* code;
        const char* reason;
        const char* name;
    };
    const Expect expected[] = {
        {"0030", "msg ready wait deal time out", "buff-expires"},
        {"0030", "msg ready wait deal time out", "disk-expires"},
        {"0002", "msg wait snd time out.", "never-sent"},
    };
    // The EVENT queue (the node asks for both styles) and the messages'
    // report queue get the same events; the order between the queues' kinds
    // is the monitor's (send queues first).
    for (const char* queue : {"EVENT", "RPT"}) {
        const std::vector<Event> events = TakeEvents(queue);
        ASSERT_EQ(events.size(), std::size(expected)) << queue;
        for (const Expect& want : expected) {
            bool found = false;
            for (const Event& e : events) {
                if (std::string(e.about.MsgName) != want.name) continue;
                found = true;
                EXPECT_EQ(e.code, want.code) << queue << " " << want.name;
                EXPECT_EQ(e.reason, want.reason) << queue << " " << want.name;
                // EventContentSize 10: the data is cut to its first 10 bytes.
                EXPECT_EQ(e.contentLength, 10) << queue << " " << want.name;
                EXPECT_EQ(e.content, body.substr(0, 10)) << queue << " " << want.name;
            }
            EXPECT_TRUE(found) << queue << " " << want.name;
        }
    }
}

// The life left of a message of a receive queue, as the node's readers
// tell it; -2 when no message has that name.
int LifeLeft(const char* queue, const char* name) {
    struct Query {
        char queue[41];
        char name[49];
    };
    Query query{};
    std::snprintf(query.queue, sizeof query.queue, "%s", queue);
    std::snprintf(query.name, sizeof query.name, "%s", name);
    return ReadTables<int>([query] {
        const MsgShmView& msg = View().Msg;
        const auto now = static_cast<std::int32_t>(std::time(nullptr));
        for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
            if (std::strcmp(msg.RecvQueue[r].QueRcvName, query.queue) != 0) continue;
            const MsgDes* des = msg.RcvMsgDes + msg.RcvQTbl[r].MsgDesPtr;
            for (int d = msg.RcvQTbl[r].ReadyMsgsLinkHandle.Head; d >= 0; d = des[d].Next)
                if (std::strcmp(des[d].MsgName, query.name) == 0) return RemainingLife(des[d].Expire, des[d].BegTime, now);
        }
        return -2;
    });
}

// Lives count from the store through a stop and a start: what ran out while
// the node was down leaves at its first tick with its event, the rest keeps
// the life it had left.
TEST(Events, LivesRunOnAcrossAStopAndStart) {
    PairNode node("ONE", nullptr);
    const std::string config = OneNode("SystemEvent = WaitDealTmOut|SndTmOut\n", std::to_string(FreePort()));
    node.Start(config);
    Put("QD", "runs-out", "a", 4, EventStyle::WaitDealTmOut);
    Put("QD", "outlives", "b", 600, EventStyle::WaitDealTmOut);
    Put("QD", "never", "c", -1, EventStyle::WaitDealTmOut);
    Put("TOFAR", "snd-runs-out", "d", 4, EventStyle::SndTmOut);
    const auto stopped = std::chrono::steady_clock::now();
    const zortest::RunResult stop = node.Zor({"-cstop", "-y"});
    ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_EQ(node.SysLog().find("find msg expire"), std::string::npos);
    // The short lives run out while the node is down.
    std::this_thread::sleep_until(stopped + 5s);
    node.Start(config);

    ASSERT_TRUE(WaitFor([&] { return node.SysLog().find("MsgName = [snd-runs-out]") != std::string::npos; }, 20s))
        << node.SysLog();
    ASSERT_TRUE(WaitFor([&] { return node.SysLog().find("MsgName = [runs-out]") != std::string::npos; }, 20s))
        << node.SysLog();
    const int left = LifeLeft("QD", "outlives");
    EXPECT_GE(left, 600 - 5 - 30);  // the restart's own time, on a loaded machine
    EXPECT_LE(left, 600 - 5);
    EXPECT_EQ(LifeLeft("QD", "never"), -1);
    EXPECT_EQ(LifeLeft("QD", "runs-out"), -2);
    std::vector<std::string> names;
    for (const Event& e : TakeEvents("EVENT")) names.push_back(e.about.MsgName);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(Gettable("QD"), 2);
}

TEST(Events, AGotMessageIsReportedOnlyWhereItsReportTypeOrTheNodeAsks) {
    PairNode node("ONE", nullptr);
    // The node asks for no events: only the message's own report request counts.
    node.Start(OneNode("", std::to_string(FreePort())));
    Put("Q", "asked", "abc", -1, EventStyle::ApRcv);
    Put("Q", "not-asked", "abc", -1, EventStyle::SndOver);
    EXPECT_EQ(Gettable("Q"), 2);

    const std::vector<Event> reports = TakeEvents("RPT");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, "0221");
    EXPECT_EQ(reports[0].reason, "AP Receive Msg [asked]");
    EXPECT_EQ(reports[0].style, EventStyle::ApRcv);
    EXPECT_STREQ(reports[0].about.MsgName, "asked");
    EXPECT_EQ(reports[0].contentLength, -1);  // the information only
    EXPECT_TRUE(TakeEvents("EVENT").empty());
}

TEST(Events, AKilledApplicationIsReportedToTheEventQueue) {
    PairNode node("ONE", nullptr);
    node.Start(OneNode("SystemEvent = ApDead\n", std::to_string(FreePort())));
    node.Use();
    const pid_t app = nodefix::StartChild([] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        pause();
    });
    std::this_thread::sleep_for(1s);
    kill(app, SIGKILL);
    nodefix::WaitChild(app);
    std::vector<Event> events;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const Event& e : TakeEvents("EVENT")) events.push_back(e);
            return !events.empty();
        },
        30s))
        << node.SysLog();
    EXPECT_EQ(events[0].code, "2000");
    EXPECT_EQ(events[0].style, EventStyle::ApDead);
    EXPECT_EQ(events[0].reason.rfind("AP dead Idx=", 0), 0u) << events[0].reason;
    EXPECT_EQ(events[0].contentLength, -1);
}

// Two nodes: HUB and LEAF (LEAF logs in to HUB).
std::string PairConfig(const std::string& self, const std::string& systemExtra, const std::string& links,
                       int eventRecords) {
    return "[System]\nProcessNum = 4\nZcliProcNum = 2\nSendBufferNum = 40\nRecvBufferNum = 40\nSuperviseFlag = 0\n"
           "ClientFlag = 0\nTimeV = 1\nDebugLevel = DEBL4\nDebugMode = 0x3000fff\n" + systemExtra +
           "[SelfNode]\nLocalNodeName = " + self + "\nLocalPassword = WqLeafHash001\n" + links + "[RecvQueue]\n" +
           RecvQueue("EVENT", "Disk", eventRecords) + RecvQueue("Q", "Buff");
}

class LinkedEvents : public testing::Test {
protected:
    void StartPair(const std::string& leafSystem, int leafEventRecords, const std::vector<std::string>& leafArgs = {}) {
        const int port = FreePort();
        ASSERT_NO_FATAL_FAILURE(hub_.Start(PairConfig(
            "HUB", "ListenPort = " + std::to_string(port) + "\nSystemEvent = Conn|OffLine\n",
            "[DownNode]\n[DownNodeRecord]\nDownName = LEAF\nDownPassword = WqLeafHash001\n", 10)));
        leafConfig_ = PairConfig("LEAF", leafSystem,
                                 "[UpNode]\n[UpNodeRecord]\nUpName = HUB\nNodeIP = 127.0.0.1\nConnPort = " +
                                     std::to_string(port) +
                                     "\nBeatTime = 1\nDeadTime = 3\nConnTime = 5\nConnWaitTime = 1\n",
                                 leafEventRecords);
        leaf_.Use();
        zortest::WriteFile(leaf_.LogDir() + "/../conf/KeshUser.Conf", leafConfig_);
        const auto start = leaf_.Zor(leafArgs);
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << leaf_.SysLog();
        leafStarted_ = true;
    }
    void TearDown() override {
        if (leafStarted_) leaf_.Zor({"-cabort", "-y"});
    }
    bool Connected(const PairNode& node) const { return node.LineIn(SIP_CONNECTED) >= 0; }

    PairNode hub_{"HUB", nullptr};
    PairNode leaf_{"LEAF", nullptr};
    std::string leafConfig_;
    bool leafStarted_ = false;
};

TEST_F(LinkedEvents, LinesConnectingAndGoingDownAreReported) {
    ASSERT_NO_FATAL_FAILURE(StartPair("SystemEvent = Conn|OffLine\n", 10));
    ASSERT_TRUE(WaitFor([&] { return Connected(hub_) && Connected(leaf_); }, 30s)) << hub_.SysLog() << leaf_.SysLog();
    leaf_.Use();
    const std::vector<Event> leafEvents = TakeEvents("EVENT");
    ASSERT_FALSE(leafEvents.empty());
    EXPECT_EQ(leafEvents[0].code, "1001");
    EXPECT_EQ(leafEvents[0].style, EventStyle::Conn);
    EXPECT_NE(leafEvents[0].reason.find("To up node connect, Idx="), std::string::npos) << leafEvents[0].reason;
    EXPECT_NE(leafEvents[0].reason.find("PeerName=[HUB]."), std::string::npos) << leafEvents[0].reason;
    // The line queries see the live line from both ends.
    EXPECT_EQ(RunApp([](ZOR_ID& id) { EXPECT_EQ(zor_testline(&id, "HUB"), 0) << id.zorerrno; }), 0);
    hub_.Use();
    EXPECT_EQ(RunApp([](ZOR_ID& id) {
                  EXPECT_EQ(zor_testline(&id, "LEAF"), 0) << id.zorerrno;
                  char ip[16] = {};
                  EXPECT_EQ(zor_getIP(&id, "LEAF", ip), 0) << id.zorerrno;
                  EXPECT_STREQ(ip, "127.0.0.1");
              }),
              0);

    leaf_.Zor({"-cabort", "-y"});
    leafStarted_ = false;
    hub_.Use();
    std::vector<Event> hubEvents;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const Event& e : TakeEvents("EVENT")) hubEvents.push_back(e);
            return hubEvents.size() >= 2;
        },
        30s))
        << hub_.SysLog();
    EXPECT_EQ(hubEvents[0].code, "1000");
    EXPECT_NE(hubEvents[0].reason.find("Permit down node connect , Idx="), std::string::npos);
    EXPECT_EQ(hubEvents[1].code, "1100");
    EXPECT_EQ(hubEvents[1].style, EventStyle::OffLine);
    EXPECT_NE(hubEvents[1].reason.find("To down node line close, Idx="), std::string::npos) << hubEvents[1].reason;
    EXPECT_NE(hubEvents[1].reason.find("PeerName=[LEAF]."), std::string::npos);
    EXPECT_EQ(RunApp([](ZOR_ID& id) {
                  EXPECT_EQ(zor_testline(&id, "LEAF"), -1);
                  EXPECT_EQ(id.zorerrno, 42);
              }),
              0);
}

// LEAF's EVENT queue holds one event: the line's own 1001 fills it, after
// which LEAF reads nothing from its line and the line is lost, unless LEAF
// was started with -E.
TEST_F(LinkedEvents, AFullEventQueueStopsTheLinesUnlessStartedWithE) {
    struct Case {
        std::vector<std::string> args;
        bool staysUp;
    };
    for (const Case& c : {Case{{}, false}, Case{{"-E1"}, true}}) {
        SCOPED_TRACE(c.args.empty() ? "without -E" : "with -E");
        ASSERT_NO_FATAL_FAILURE(StartPair("SystemEvent = Conn\n", 1, c.args));
        ASSERT_TRUE(WaitFor([&] { return Connected(leaf_); }, 30s)) << leaf_.SysLog();
        if (c.staysUp) {
            // Up all through the line's dead times and past them.
            const auto until = std::chrono::steady_clock::now() + 8s;
            bool up = true;
            while (up && std::chrono::steady_clock::now() < until) {
                up = Connected(hub_);
                std::this_thread::sleep_for(100ms);
            }
            EXPECT_TRUE(up) << hub_.SysLog();
        } else {
            // LEAF reads nothing: its dead time runs out and the line is
            // lost. Each new line it opens is lost the same way, so HUB's
            // view of the line comes and goes: it must go.
            EXPECT_TRUE(WaitFor([&] { return !Connected(hub_); }, 30s)) << hub_.SysLog();
        }
        leaf_.Zor({"-cabort", "-y"});
        leafStarted_ = false;
        hub_.Zor({"-cabort", "-y"});
    }
}

TEST(Events, ANodeShortOfDiskSpaceDoesNotStart) {
    PairNode node("ONE", nullptr);
    const std::string config = OneNode("MinDiskSize = 2147483647\n", std::to_string(FreePort()));
    zortest::WriteFile(node.LogDir() + "/../conf/KeshUser.Conf", config);
    const auto start = node.Zor({});
    EXPECT_NE(start.exitCode, 0);
    EXPECT_NE(node.SysLog().find("JudgeDiskSpace: "), std::string::npos) << node.SysLog();
    node.Zor({"-cabort", "-y"});
}

}  // namespace
