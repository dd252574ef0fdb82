// A message handed out to a plain reader keeps its place in a full queue
// until the reader takes it: a reader killed -9 after the kernel answered
// it, with the node otherwise whole, with its monitor dead first, or with
// the kernel killed right after, leaves the message back at the front of
// its queue, and a put meanwhile never takes its place.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_node.h"
#include "node/segments.h"
#include "public/lists.h"

namespace handout_test {
namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kQueue = "DISKQ";
constexpr int kSlots = 3;  // DISKQ holds three messages here
constexpr int kNoWait = -100;

enum class Death { ReaderOnly, MonitorFirst, KernelAfter };

class HandedOutKill : public NodeTest, public testing::WithParamInterface<Death> {
protected:
    std::string Config() const override {
        std::string config = NodeTest::Config();
        const std::string disk = "QueRcvName = DISKQ";
        const std::string records = "QueRecordNum = 200";
        const std::size_t at = config.find(records, config.find(disk));
        if (at != std::string::npos) config.replace(at, records.size(), "QueRecordNum = " + std::to_string(kSlots));
        return config;
    }
};

// 0, or the put's error.
int Put(const std::string& name) {
    Shared<int> code;
    *code = -1;
    RunApp([&](ZOR_ID& id) {
        std::string body = Body(700, static_cast<unsigned>(name.size()));
        ZORMSG_INFO info = Attributes(kQueue, name, BUF_MSG, body.size());
        *code = zor_putmsg(&id, &info, body.data(), 60) == 0 ? 0 : id.zorerrno;
    });
    return *code;
}

TEST_P(HandedOutKill, TheMessageComesBackToTheFrontOfItsFullQueue) {
    const Death death = GetParam();
    for (int k = 0; k < kSlots; ++k) ASSERT_EQ(Put("m" + std::to_string(k)), 0);
    if (death == Death::MonitorFirst) {
        ASSERT_EQ(kill(KernelSlotPid(0), SIGKILL), 0);
    }

    const pid_t reader = nodefix::StartChild([] {
        setenv("ZOR_STOP_AT", "get.answered", 1);
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "%s", kQueue);
        char* content = nullptr;
        zor_getmsg(&id, &info, &content, kNoWait);
        ADD_FAILURE() << "not stopped after its answer";
    });
    ASSERT_TRUE(WaitFor([&] { return Stopped(reader); }, 30s));
    // The answer is read: the kernel wrote the hand-out before it.
    if (death == Death::KernelAfter) {
        ASSERT_EQ(kill(KernelSlotPid(1), SIGKILL), 0);
    }
    KillAndReap(reader);

    if (death != Death::KernelAfter) {
        // The queue stays full: the handed-out message keeps its descriptor.
        EXPECT_NE(Put("v"), 0) << node_.SysLogText();
        // Its reader's end is seen, by the monitor's notice or, the monitor
        // dead, by the kernel's own look.
        const auto back = [] {
            return ReadTables<int>([] {
                       const MsgShmView& msg = View().Msg;
                       for (int r = 0; r < msg.Head->RcvQueNum; ++r)
                           if (std::strcmp(msg.RecvQueue[r].QueRcvName, kQueue) == 0)
                               return LinkHeadGetNum(&msg.RcvQTbl[r].ReadyMsgsLinkHandle);
                       return -1;
                   }) == kSlots;
        };
        EXPECT_TRUE(WaitFor(back, 30s)) << node_.SysLogText();
    }
    if (death != Death::ReaderOnly) AbortAndStart();

    std::vector<std::string> names;
    for (const auto& [name, body] : Drain(kQueue)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"m0", "m1", "m2"})) << node_.SysLogText();
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(Deaths, HandedOutKill,
                         testing::Values(Death::ReaderOnly, Death::MonitorFirst, Death::KernelAfter),
                         [](const testing::TestParamInfo<Death>& info) {
                             switch (info.param) {
                                 case Death::ReaderOnly: return std::string("ReaderKilled");
                                 case Death::MonitorFirst: return std::string("MonitorDeadThenReaderKilled");
                                 default: return std::string("ReaderKilledThenKernel");
                             }
                         });

}  // namespace
}  // namespace handout_test
