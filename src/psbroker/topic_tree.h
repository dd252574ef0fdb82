// The topic tree and the subscription records as the broker works on them:
// the shared arrays of the message segment, or heap images of the files
// read at start. Every index read from them is checked before use, and every
// list walk is bounded by the array it runs over, whatever the links say.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/records/topic_records.h"

struct TopicTree {
    TopicNode* nodes = nullptr;
    int nodeCount = 0;
    SubRecord* subs = nullptr;
    int subCount = 0;
    LinkHead* freeSubs = nullptr;  // null for an image
    TopicHead* top = nullptr;
};

// The node's tables; a tree with no nodes when the node has none.
TopicTree SharedTree();

// The indexes on a list of nodes (siblings) or of records (a leaf's
// subscriptions), in order; the walk stops at an index out of range or after
// as many steps as the array has entries.
std::vector<int> NodeList(const TopicTree& tree, const LinkHead& list);
std::vector<int> SubList(const TopicTree& tree, const LinkHead& list);

// The name of a node or a record's queue as a NUL-ended text.
const char* NodeName(const TopicNode& node);
const char* SubQueueName(const SubRecord& record);

// Takes a free record of the shared tree and hangs it on the node (under
// member 6). Its index, or -1 when none is free.
int TakeSubRecord(const TopicTree& tree, int node, const SubRecord& content);
// Unhangs a record from its node and returns it to the free list (under
// member 6); a persistent one is marked free in zor_sub first. 0 or -1.
int FreeSubRecord(const TopicTree& tree, int node, int record);

// Ends, in the subscription queue subQIdx (an index among the subscription
// queues), every ready message whose MsgId (mode 1) or CorrMsgId (mode 0)
// equals id.
inline constexpr int kClearByCorrId = 0;
inline constexpr int kClearByMsgId = 1;
void ClearSubQMsg(int subQIdx, const ZORMSG_ID& id, int mode);
// The same, the queue named by a record; an unknown queue is skipped.
void ClearRecordMsgs(const SubRecord& record);
// Whether the subscription queue subQIdx holds a copy (ready or handed out) of the
// publication pub made for the subscription sub. The caller holds member 4.
bool SubQHoldsCopy(int subQIdx, const ZORMSG_ID& pub, const ZORMSG_ID& sub);

// Ages every subscription of the tree by interval seconds: a non-persistent
// one whose owner died, or one whose time ran out, is freed with its pending
// messages.
void CheckSubRecords(const TopicTree& tree, int32_t interval);

// Whether two message ids are the same.
bool SameMsgId(const ZORMSG_ID& a, const ZORMSG_ID& b);

// The registration slot a message id was made for (its time holds it above
// 100000), or -1 when the id names no slot of the node.
int OwnerSlot(const ZORMSG_ID& id);
// Whether the process of the id's slot is gone; an id naming no slot counts
// as gone.
bool OwnerGone(const ZORMSG_ID& id);
