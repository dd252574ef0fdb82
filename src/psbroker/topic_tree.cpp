/*
 * Topic nodes and subscription records are chained by array index, and the code here walks, fills,
 * frees and ages them. NodeList and SubList first copy a chain into a vector of indexes, which
 * callers then loop over. TakeSubRecord and FreeSubRecord move a record between the free list and
 * a node's list under kSemTopic, while clearing messages takes kSemRcvQue. CheckSubRecords joins
 * the two: for a dead or expired subscription it clears the messages, then frees the record,
 * holding neither semaphore across both steps.
 */
#include "psbroker/topic_tree.h"

#include <algorithm>
#include <cstring>

#include "kernel/rcvq/pubsub_names.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"
#include "psbroker/topic_files.h"
#include "public/lists.h"

namespace {

constexpr int32_t kSlotSpan = 100000;  // a message id's time holds its slot above this

// The size test ends the walk even when damaged links form a ring. Because the result is a
// snapshot, a caller may free a record during its loop although that relinks the record's Next
// into the free list.
template <class Record>
std::vector<int> Walk(const Record* base, int count, const LinkHead& list, int32_t Record::*next) {
    std::vector<int> out;
    for (int32_t i = list.Head; i >= 0 && i < count && static_cast<int>(out.size()) < count; i = base[i].*next)
        out.push_back(i);
    return out;
}

// The first ready message of the queue carrying the id, or -1.
int FindMsgWithId(int rcvQIdx, const ZORMSG_ID& id, int mode) {
    RcvQueue q;
    std::vector<int> ready;
    if (!GetRcvQueue(rcvQIdx, q) || !DesList(q, q.q->ReadyMsgsLinkHandle, ready)) return -1;
    // Only the ready list is searched, so a message already handed out to a reader is not found.
    // Every mode other than kClearByMsgId compares CorrMsgId.
    for (const int d : ready)
        if (SameMsgId(mode == kClearByMsgId ? q.des[d].MsgId : q.des[d].CorrMsgId, id)) return d;
    return -1;
}

}  // namespace

bool SameMsgId(const ZORMSG_ID& a, const ZORMSG_ID& b) {
    return a.time == b.time && a.id == b.id && a.rgsLoc == b.rgsLoc;
}

TopicTree SharedTree() {
    const MsgShmView& m = View().Msg;
    TopicTree t;
    // A missing table gives the default tree, whose counts are 0 and whose top is null, so top
    // must be tested before it is dereferenced.
    if (m.Head == nullptr || m.TopicNode == nullptr || m.SubRecord == nullptr || m.TopicHead == nullptr)
        return t;
    t.nodes = reinterpret_cast<TopicNode*>(m.TopicNode);
    t.nodeCount = m.Head->MaxTopicNum;
    t.subs = reinterpret_cast<SubRecord*>(m.SubRecord);
    t.subCount = m.Head->MaxSubNum;
    t.freeSubs = m.FreeSubRecord;
    t.top = reinterpret_cast<TopicHead*>(m.TopicHead);
    return t;
}

std::vector<int> NodeList(const TopicTree& tree, const LinkHead& list) {
    return Walk(tree.nodes, tree.nodeCount, list, &TopicNode::BrotherNext);
}

std::vector<int> SubList(const TopicTree& tree, const LinkHead& list) {
    return Walk(tree.subs, tree.subCount, list, &SubRecord::Next);
}

const char* NodeName(const TopicNode& node) {
    // The last byte is overwritten in place, so even a completely filled field ends there; the
    // node must therefore lie in writable memory despite the const.
    const_cast<TopicNode&>(node).TopicName[sizeof node.TopicName - 1] = '\0';
    return node.TopicName;
}

const char* SubQueueName(const SubRecord& record) {
    const_cast<SubRecord&>(record).SubQName[sizeof record.SubQName - 1] = '\0';
    return record.SubQName;
}

int TakeSubRecord(const TopicTree& tree, int node, const SubRecord& content) {
    SemHold lock(kSemTopic);
    if (!lock.HeldOrLog("TakeSubRecord") || tree.freeSubs == nullptr || node < 0 || node >= tree.nodeCount)
        return -1;
    const int r = SingleLinkRemoveHead(tree.subs, tree.freeSubs);
    if (r < 0 || r >= tree.subCount) return -1;
    tree.subs[r] = content;
    // Set after the copy, which would otherwise overwrite it with the TopicIdx in content.
    tree.subs[r].TopicIdx = node;
    // If linking fails, the record is marked free and put back, so it is not lost to both lists.
    if (DoubleLinkAddToTail(tree.subs, &tree.nodes[node].SubLinkHandle, r) != r) {
        tree.subs[r].TopicIdx = kSubRecordFree;
        SingleLinkAddToHead(tree.subs, tree.freeSubs, r);
        return -1;
    }
    return r;
}

int FreeSubRecord(const TopicTree& tree, int node, int record) {
    SemHold lock(kSemTopic);
    if (!lock.held()) {
        ErrHere(1);
        WriteSysLog("FreeSubRecord: Zor_SemP error, semid=%d, offset=%d.", lock.set(), kSemTopic);
        return -1;
    }
    if (node < 0 || node >= tree.nodeCount || record < 0 || record >= tree.subCount) return -1;
    // Unlinking comes first: a record that is not on this node's list is refused here, before its
    // mark or the free list is touched.
    if (DoubleLinkRemoveByIndex(tree.subs, &tree.nodes[node].SubLinkHandle, record) != record) return -1;
    SubRecord& r = tree.subs[record];
    const bool persistent = r.PersistFlag == 1;
    r.TopicIdx = kSubRecordFree;
    if (persistent) WriteSubRecord(record);
    SingleLinkAddToHead(tree.subs, tree.freeSubs, record);
    return 0;
}

void ClearSubQMsg(int subQIdx, const ZORMSG_ID& id, int mode) {
    const ProcessView& view = View();
    if (view.SubQueRowBefore < 0 || subQIdx < 0) return;
    // Subscription queues follow the other rows: with 40 rows before them, subscription queue 3 is
    // row 43.
    const int row = view.SubQueRowBefore + subQIdx;
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("ClearSubQMsg")) return;
    // The search restarts from the head after each removal because ending a message changes the
    // list. A failed EndRcving must stop the loop, or the same message would be found forever.
    for (int d; (d = FindMsgWithId(row, id, mode)) >= 0;)
        if (EndRcving(row, d, -1, kEndDrop, 1) != 0) break;
}

bool SubQHoldsCopy(int subQIdx, const ZORMSG_ID& pub, const ZORMSG_ID& sub) {
    const ProcessView& view = View();
    if (view.SubQueRowBefore < 0 || subQIdx < 0) return false;
    RcvQueue q;
    std::vector<int> held, handedOut;
    if (!GetRcvQueue(view.SubQueRowBefore + subQIdx, q) || !DesList(q, q.q->ReadyMsgsLinkHandle, held) ||
        !DesList(q, q.q->HandedOutLinkHandle, handedOut))
        return false;
    held.insert(held.end(), handedOut.begin(), handedOut.end());
    // Both ids must match, since one queue can hold copies of the same publication for several
    // subscriptions.
    return std::any_of(held.begin(), held.end(), [&](int d) {
        return SameMsgId(q.des[d].MsgId, pub) && SameMsgId(q.des[d].CorrMsgId, sub);
    });
}

void ClearRecordMsgs(const SubRecord& record) {
    const int subQ = GetSubQIdx(SubQueueName(record));
    // The record must still be in use here, as its queue name and id select the messages; hence
    // callers clear before they free.
    if (subQ >= 0) ClearSubQMsg(subQ, record.MsgId, kClearByCorrId);
}

int OwnerSlot(const ZORMSG_ID& id) {
    // A time of 1234567 gives slot 12. Division truncates toward zero, so -5 would also give slot
    // 0, which is why the sign is tested separately.
    const int slot = id.time / kSlotSpan;
    return id.time >= 0 && RgsRow(slot) != nullptr ? slot : -1;
}

bool OwnerGone(const ZORMSG_ID& id) {
    const PrgRgsRow* row = RgsRow(OwnerSlot(id));
    if (row == nullptr) return true;
    int32_t pid;
    {
        // The inner scope releases the table semaphore before the process check, so others do not
        // wait for it.
        SemHold tables(kSemPrgTbl);
        pid = row->PID;
    }
    return Check_Process(pid) != 0;
}

void CheckSubRecords(const TopicTree& tree, int32_t interval) {
    // Children before the node's own records, as a walk from the top.
    std::vector<int> pending = NodeList(tree, *tree.top);
    std::vector<int> order;
    // Nodes are gathered level by level and later visited backwards: tops A and B with C under A
    // give A, B, C, handled as C, B, A. The bound on order ends the loop if child links lead back
    // to a node already seen.
    for (size_t k = 0; k < pending.size() && static_cast<int>(order.size()) < tree.nodeCount; ++k) {
        order.push_back(pending[k]);
        for (const int child : NodeList(tree, tree.nodes[pending[k]].SonHandle)) pending.push_back(child);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int n = *it;
        for (const int r : SubList(tree, tree.nodes[n].SubLinkHandle)) {
            SubRecord& sub = tree.subs[r];
            // A persistent subscription outlives its owner and can end here only by expiry.
            if (sub.PersistFlag != 1 && OwnerGone(sub.MsgId)) {
                const int slot = OwnerSlot(sub.MsgId);
                const PrgRgsRow* row = RgsRow(slot);
                const int pid = row ? row->PID : -1;
                ClearRecordMsgs(sub);
                FreeSubRecord(tree, n, r);
                ErrHere(5);
                WriteSysLog("RgsLoc=%d,Subscriber[%d] is dead, in Topic [%s]", slot, pid, NodeName(tree.nodes[n]));
                continue;
            }
            if (sub.Expiry < 0) continue;  // -1 (any negative from the API): no expiry
            // With Expiry 10 and interval 4 the passes leave 6, 2 and -2, and the third frees the
            // record. A starting value of 0 is not unlimited: it runs out on the first pass with a
            // positive interval.
            sub.Expiry -= interval;
            if (sub.Expiry < 1) {
                ErrHere(5);
                WriteSysLog("Sub[%d] is timeout in Topic [%s]", r, NodeName(tree.nodes[n]));
                ClearRecordMsgs(sub);
                FreeSubRecord(tree, n, r);
            }
        }
    }
}
