// The send-counter file as the running kernel keeps it: the counter head
// rewritten at every 600th tick, and a reset word written where the file's
// layout puts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/link_test_kernel.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/requests/requests_seams.h"
#include "node/env.h"
#include "node/segments.h"
#include "support/file_text.h"

namespace {

using namespace linktest;

// Tests the send-counter file from two sides: the text its 21-byte head is formatted into, and the
// bytes a kernel on a test node leaves on disk. The node tests compare the whole file before and
// after driving the kernel, so they also catch a change outside the expected bytes. Two queues are
// configured so that the offset of the second one's block can be checked.
constexpr const char* kQueues =
    "[SendQueueRecord]\nQueSndName = SQA\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 5\nQueSpaceSize = 10\n"
    "[SendQueueRecord]\nQueSndName = SQB\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 5\nQueSpaceSize = 10\n";

// The up line is on demand and stays idle.
class SndPersistFile : public kerneltest::NodeTest {
protected:
    SndPersistFile() : NodeTest(LinkConfig(FreePort(), FreePort(), "DIAL", "", kQueues)) {}
    static std::string File() { return zortest::ReadFile(JoinPath(Env().MsgDir, kSndPersistFileName)); }
};

TEST(SndPersistHead, TheCountersAreTwentyOneBytesOfText) {
    struct Case {
        std::int32_t time, id;
        std::string bytes;
    };
    // The time is written unpadded and the id right-aligned in 11 columns, with zero bytes filling
    // the rest: 123 and 7 give 3 + 11 = 14 characters and 7 zeros. Those rows pass the length 21
    // because a string built from the bare literal would end at its first zero byte.
    const std::vector<Case> cases = {
        {1765000000, 42, "1765000000         42"},
        {1765000000, 2147483646, "1765000000 2147483646"},
        {123, 7, std::string("123          7\0\0\0\0\0\0\0", 21)},
        {-5, 0, std::string("-5          0\0\0\0\0\0\0\0\0", 21)},
    };
    for (const Case& c : cases) {
        const auto head = SndPersistHeadText(c.time, c.id);
        EXPECT_EQ(std::string(head.data(), head.size()), c.bytes) << c.time << " " << c.id;
    }
}

TEST_F(SndPersistFile, TheHeadHoldsTheCountersAfterTick600) {
    InNode([&] {
        const std::string before = File();
        ASSERT_EQ(before.size(), 21u + 2 * 84u);
        System& sys = View().Krnl.Ctrl->Sys;
        StartLines();   // tick 1
        sys.MsgReqTime = 1765000123;
        sys.MsgReqId = 9;
        // 598 passes bring the count to tick 599. The counters in memory have already changed, yet
        // the file must still hold its old bytes.
        for (int tick = 2; tick < 600; ++tick) Advance(1);
        EXPECT_EQ(File(), before);
        Advance(1);
        const std::string after = File();
        EXPECT_EQ(after.substr(0, 21), "1765000123          9");
        EXPECT_EQ(after.substr(21), before.substr(21));
        // And again 600 ticks later, with the counters moved on.
        sys.MsgReqId = 10;
        for (int tick = 0; tick < 600; ++tick) Advance(1);
        EXPECT_EQ(File().substr(0, 21), "1765000123         10");
    });
}

TEST_F(SndPersistFile, AResetWordIsWrittenAtItsQueueAndPriority) {
    InNode([&] {
        const std::string before = File();
        ASSERT_EQ(SetResetRcvStatusFlag(1, 2, 1), 0);
        std::string expected = before;
        // 21 head bytes, one 84-byte block for queue 0 and two 4-byte words give offset 113.
        expected[21 + 84 + 8] = '\1';   // queue SQB, priority index 2, little-endian
        EXPECT_EQ(File(), expected);
        ASSERT_EQ(SetResetRcvStatusFlag(1, 2, 0), 0);
        EXPECT_EQ(File(), before);
        EXPECT_EQ(SetResetRcvStatusFlag(2, 0, 1), -1);   // no such queue
        EXPECT_EQ(SetResetRcvStatusFlag(0, 10, 1), -1);
        EXPECT_EQ(File(), before);
    });
}

}  // namespace
