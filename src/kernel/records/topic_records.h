// The topic tree of the publish/subscribe broker, kept in the message
// segment: one TopicNode per topic level, chained by index lists, and on each
// leaf a list of SubRecords, one per subscription.
//
// The start command builds the tree, the broker changes it, the kernel walks
// it for transactional publications, and the status tool and the supervision
// agent read it. The same bytes are the images in the files zor_topic
// (TopicHead at 0, then TopicNode i at 32 + 188 x i) and zor_sub (SubRecord i
// at 76 x i). Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/api_records.h"
#include "node/config_records.h"
#include "node/layout.h"
#include "public/lists.h"

// The list of top-level nodes (capacity MaxTopicNum, node size 188, link
// offset 0).
using TopicHead = LinkHead;
static_assert(sizeof(TopicHead) == kTopicHeadSize);

// A level name: at most 64 characters.
inline constexpr std::size_t kTopicLevelSize = 65;

struct TopicNode {
    std::int32_t BrotherPrev;             // +0   sibling links
    std::int32_t BrotherNext;             // +4
    char TopicName[kTopicLevelSize];      // +8   this level's name
    std::uint8_t Reserved73[3];           // +73
    LinkHead SubLinkHandle;               // +76  its SubRecords (capacity MaxSubNum, size 76, link 0)
    std::int32_t FatherIdx;               // +108 parent, -1 at the top level
    LinkHead SonHandle;                   // +112 children (capacity MaxTopicNum, size 188, link 0)
    std::uint8_t LeafFlag;                // +144 1: a configured topic ends here
    std::uint8_t Reserved145[43];         // +145 zero
};
static_assert(sizeof(TopicNode) == kTopicNodeSize);
static_assert(offsetof(TopicNode, BrotherPrev) == 0 && offsetof(TopicNode, BrotherNext) == 4 &&
              offsetof(TopicNode, TopicName) == 8 && offsetof(TopicNode, Reserved73) == 73 &&
              offsetof(TopicNode, SubLinkHandle) == 76 && offsetof(TopicNode, FatherIdx) == 108 &&
              offsetof(TopicNode, SonHandle) == 112 && offsetof(TopicNode, LeafFlag) == 144 &&
              offsetof(TopicNode, Reserved145) == 145);

// TopicIdx of a free record in zor_sub.
inline constexpr std::int32_t kSubRecordFree = -1;

struct SubRecord {
    std::int32_t Prev;                    // +0  list links
    std::int32_t Next;                    // +4
    ZORMSG_ID MsgId;                      // +8  of the subscribe request; names the subscription
    char SubQName[kQueueNameSize];        // +16 subscription queue
    std::uint8_t Reserved57[3];           // +57
    std::int32_t PersistFlag;             // +60 1: kept across broker restarts
    std::int32_t Expiry;                  // +64 seconds left, -1 none
    std::int32_t BegTime;                 // +68 the subscribe request's QueryTime
    std::int32_t TopicIdx;                // +72 node it hangs on; kSubRecordFree in zor_sub
};
static_assert(sizeof(SubRecord) == kSubRecordSize);
static_assert(offsetof(SubRecord, Prev) == 0 && offsetof(SubRecord, Next) == 4 &&
              offsetof(SubRecord, MsgId) == 8 && offsetof(SubRecord, SubQName) == 16 &&
              offsetof(SubRecord, Reserved57) == 57 && offsetof(SubRecord, PersistFlag) == 60 &&
              offsetof(SubRecord, Expiry) == 64 && offsetof(SubRecord, BegTime) == 68 &&
              offsetof(SubRecord, TopicIdx) == 72);

inline constexpr char kTopicFileName[] = "zor_topic";
inline constexpr char kSubFileName[] = "zor_sub";

inline constexpr std::int64_t TopicNodeFileOffset(std::int32_t node) {
    return std::int64_t{kTopicHeadSize} + std::int64_t{kTopicNodeSize} * node;
}
inline constexpr std::int64_t SubRecordFileOffset(std::int32_t record) {
    return std::int64_t{kSubRecordSize} * record;
}
