// The numbers a message is sent under: how many blocks it takes, and the
// request pair and verify id it is given, across their wraps.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/link/snd_slot.h"
#include "kernel/rcvq/rcvq_queue.h"

namespace {

TEST(SendNumbers, BlocksOfAMessage) {
    struct Case {
        std::int32_t udtype;
        std::int32_t blkKb;
        std::int64_t size;
        int blocks;
    };
    // A buffer message carries its 308-byte information with the data; a
    // file message sends it alone in block 0.
    const std::vector<Case> cases = {
        {kUdBuffer, 1, 1, 1},    {kUdBuffer, 1, 716, 1},   {kUdBuffer, 1, 717, 2},   {kUdBuffer, 1, 0, 1},
        {kUdBuffer, 4, 3788, 1}, {kUdBuffer, 4, 3789, 2},  {kUdEvent, 1, 717, 2},    {kUdFile, 1, 0, 1},
        {kUdFile, 1, 1, 2},      {kUdFile, 1, 1024, 2},    {kUdFile, 1, 1025, 3},    {kUdFile, 9, 9216, 2},
        {kUdBuffer, 1, -1, -1},  {kUdFile, 1, -5, -1},     {kUdFile, 1, std::int64_t{1} << 50, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeBlkNumOfMsg(c.udtype, c.blkKb, c.size), c.blocks)
            << "udtype " << c.udtype << ", " << c.blkKb << " KB, size " << c.size;
}

TEST(SendNumbers, RequestPairsAndTheirOrder) {
    struct Next {
        MsgReq from, to;
    };
    const std::vector<Next> steps = {
        {{1000, 0}, {1000, 1}},
        {{1000, 0x7ffffffd}, {1000, 0x7ffffffe}},
        {{1000, 0x7ffffffe}, {1001, 0}},   // 0x7fffffff is never handed out
        {{0x7fffffff, 0x7ffffffe}, {static_cast<std::int32_t>(0x80000000u), 0}},
    };
    for (const Next& s : steps) {
        const MsgReq got = NextMsgReq(s.from);
        EXPECT_EQ(got.MsgReqTime, s.to.MsgReqTime) << s.from.MsgReqId;
        EXPECT_EQ(got.MsgReqId, s.to.MsgReqId) << s.from.MsgReqId;
        // Each pair comes after the one before it, across both wraps.
        EXPECT_EQ(MsgReq_Cmp(got.MsgReqTime, got.MsgReqId, s.from.MsgReqTime, s.from.MsgReqId), 1);
        EXPECT_EQ(MsgReq_Cmp(s.from.MsgReqTime, s.from.MsgReqId, got.MsgReqTime, got.MsgReqId), -1);
    }
    EXPECT_EQ(MsgReq_Cmp(5, 9, 5, 9), 0);
    EXPECT_EQ(MsgReq_Cmp(6, 0, 5, 9), 1);
}

TEST(SendNumbers, VerifyIdsRunConsecutivelyAndWrapToZero) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> steps = {
        {-1, 0}, {0, 1}, {41, 42}, {99999998, 99999999}, {99999999, 0}, {-100, 0}};
    for (const auto& [last, next] : steps) EXPECT_EQ(NextMsgReqVerifyId(last), next) << last;
}

}  // namespace
