// An application killed inside a transaction whose rollback the kernel
// cannot carry out (the Disk queue's descriptor file has no room, through
// the platform's write fault): the monitor keeps the dead application's row
// and tries again every round. A later login gets another row, so its
// commit ends nothing of the dead one's transaction; once room is back the
// message got in that transaction is in its queue again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "e2e_node.h"

namespace dead_app_rollback {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kDiskQueue = "DISKQ";
constexpr const char* kMemoryQueue = "LOCALQ";
constexpr const char* kDiskQueueDescriptors = "zor_rcvmsg_DISKQ";
constexpr std::size_t kBodySize = 1500;

int Put(ZOR_ID& id, const char* queue, const std::string& name) {
    std::string body = Body(kBodySize, static_cast<unsigned>(name[0]));
    ZORMSG_INFO info = Attributes(queue, name, BUF_MSG, body.size());
    return zor_putmsg(&id, &info, body.data(), 60);
}

// Gets one message of the queue; its name, or "<error N>".
std::string Get(ZOR_ID& id, const char* queue, int timeout) {
    ZORMSG_INFO info{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    char* content = nullptr;
    if (zor_getmsg(&id, &info, &content, timeout) != 0) return "<error " + std::to_string(id.zorerrno) + ">";
    return std::string(info.MsgName) + (std::string(content, info.MsgLen) == Body(kBodySize, info.MsgName[0])
                                            ? ""
                                            : " damaged");
}

class DeadAppRollback : public NodeTest {
protected:
    void SetUp() override {
        // Every program of the node inherits the fault; it bites only
        // while the flag file exists.
        setenv("ZOR_NO_ROOM", Flag().c_str(), 1);
        NodeTest::SetUp();
        unsetenv("ZOR_NO_ROOM");
    }
    std::string Flag() const { return node_.root() + "/no-room"; }
};

TEST_F(DeadAppRollback, RowIsKeptUntilTheRollbackGoesThroughAndNoLaterLoginEndsIt) {
    ASSERT_EQ(RunApp([](ZOR_ID& id) { ASSERT_EQ(Put(id, kDiskQueue, "m"), 0) << id.zorerrno; }), 0);

    Shared<int> deadRow;
    nodefix::Gate inside;
    const pid_t victim = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        *deadRow = id.rgsLoc;
        ASSERT_EQ(zor_begin(&id), 0);
        ASSERT_EQ(Get(id, kDiskQueue, 0), "m");
        inside.Post();
        pause();
    });
    ASSERT_TRUE(inside.Wait(60s));
    zortest::WriteFile(Flag(), std::string(kDiskQueueDescriptors) + "\n");
    KillAndReap(victim);

    // Refused, and tried again the next round; the row stays taken meanwhile.
    ASSERT_TRUE(WaitFor([&] { return zortest::Occurrences(node_.SysLogText(), "TransInfoClear fail!") >= 2; }, 60s))
        << node_.SysLogText();
    EXPECT_EQ(RowsInUse(), 1);
    EXPECT_EQ(zortest::Occurrences(node_.SysLogText(), "RgsPrgMoni AP dead"), 1) << node_.SysLogText();

    // A later login: another row, and its transaction is its own.
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  EXPECT_NE(id.rgsLoc, *deadRow);
                  EXPECT_EQ(Get(id, kDiskQueue, 0), "<error 41>");
                  ASSERT_EQ(zor_begin(&id), 0);
                  ASSERT_EQ(Put(id, kMemoryQueue, "b"), 0) << id.zorerrno;
                  EXPECT_EQ(zor_commit(&id), 0) << id.zorerrno;
              }),
              0)
        << node_.SysLogText();

    std::filesystem::remove(Flag());
    ASSERT_EQ(RunApp([](ZOR_ID& id) {
                  EXPECT_EQ(Get(id, kDiskQueue, 30), "m");
                  EXPECT_EQ(Get(id, kMemoryQueue, 0), "b");
              }),
              0)
        << node_.SysLogText();
    EXPECT_TRUE(WaitFor([] { return RowsInUse() == 0; }, 30s)) << node_.SysLogText();
}

}  // namespace dead_app_rollback
