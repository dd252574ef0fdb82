/*
 * Brings the persistent subscriptions of the previous run back into the shared tree.
 * ReLoadTopicTbl settles an interrupted file swap, empties the shared subscription tables, loads
 * both files onto the heap and relinks their records, then walks the old and the current tree side
 * by side, pairing nodes by name. Subscriptions that can no longer stand have their messages
 * cleared. The files are rewritten from the shared tree only after the whole restore succeeded, so
 * a failed one leaves them for the next start.
 */
#include "psbroker/topic_reload.h"

#include <cstring>
#include <vector>

#include "kernel/rcvq/pubsub_names.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "node/env.h"
#include "node/log.h"
#include "psbroker/broker_trace.h"
#include "psbroker/topic_files.h"
#include "public/lists.h"

namespace {

// The heap images of the old files.
struct OldFiles {
    TopicHead top{};
    std::vector<TopicNode> nodes;
    std::vector<SubRecord> subs;

    // The result points into this object, so it is valid only while the object lives and its
    // vectors are not resized. It has no free list, as no records are taken from an old image.
    TopicTree Tree() {
        return {nodes.data(), static_cast<int>(nodes.size()), subs.data(), static_cast<int>(subs.size()),
                nullptr, &top};
    }
};

// No subscriptions in the shared tables: the files are the one source of
// what a start restores (a broker started again on a running node does not
// see the records of its previous run twice).
void ClearSharedSubscriptions(const TopicTree& tree) {
    SemHold lock(kSemTopic);
    NullLinkInit(tree.subs, tree.freeSubs, tree.subCount, sizeof(SubRecord), 0);  // zeroes the records
    // Zeroing leaves TopicIdx at 0, which is a valid node index, so each record has to be marked
    // free explicitly.
    for (int i = 0; i < tree.subCount; ++i) tree.subs[i].TopicIdx = kSubRecordFree;
    for (int n = 0; n < tree.nodeCount; ++n)
        LinkHeadInit(&tree.nodes[n].SubLinkHandle, tree.subCount, sizeof(SubRecord), 0);
}

// The old files as images; false when either is missing or empty (*fresh)
// or cannot be read.
bool LoadOldFiles(OldFiles& old, bool* fresh) {
    std::vector<char> topic, sub;
    bool topicMissing = false, subMissing = false;
    const bool topicRead = ReadWholeFile(Env().TopicFile, topic, &topicMissing);
    const bool subRead = ReadWholeFile(Env().SubFile, sub, &subMissing);
    *fresh = topicMissing || subMissing;
    // A missing file decides first: without one of the pair there is nothing to restore, even if
    // the other cannot be read. Only a file that exists but fails to read stops the start.
    if (!*fresh && (!topicRead || !subRead)) return false;
    if (*fresh) return false;
    // Whole records only: 500 bytes less the head of 32 leave 468, which is two nodes of 188 and a
    // rest that is ignored. The size test comes first because the unsigned subtraction would wrap
    // for a file shorter than the head.
    const size_t nodes = topic.size() >= sizeof(TopicHead) ? (topic.size() - sizeof(TopicHead)) / sizeof(TopicNode) : 0;
    const size_t subs = sub.size() / sizeof(SubRecord);
    if (nodes == 0 || subs == 0) {
        *fresh = true;
        return false;
    }
    std::memcpy(&old.top, topic.data(), sizeof old.top);
    old.nodes.resize(nodes);
    std::memcpy(old.nodes.data(), topic.data() + sizeof(TopicHead), nodes * sizeof(TopicNode));
    old.subs.resize(subs);
    std::memcpy(old.subs.data(), sub.data(), subs * sizeof(SubRecord));
    return true;
}

// The node of the list whose name is exactly name, or -1.
int FindByName(const TopicTree& tree, const LinkHead& list, const char* name) {
    for (const int n : NodeList(tree, list))
        if (std::strncmp(NodeName(tree.nodes[n]), name, kTopicLevelSize) == 0) return n;
    return -1;
}

// Expiry left now; 0 when it ran out (0 and -1 never run out here).
int32_t ExpiryLeft(const SubRecord& r, int32_t now, bool* runOut) {
    *runOut = false;
    // Also covers a clock set back before BegTime: the record then keeps its full time.
    if (r.Expiry <= 0 || now <= r.BegTime) return r.Expiry;
    // Expiry 100 from BegTime 1000 leaves 30 at 1070 and has run out at 1100, where nothing is
    // left. The 64-bit arithmetic keeps damaged times from overflowing.
    const int64_t left = int64_t{r.Expiry} - (int64_t{now} - r.BegTime);
    *runOut = left < 1;
    return left < 1 ? 0 : static_cast<int32_t>(left);
}

int RestoreRecords(const TopicTree& current, int node, const TopicTree& old, int oldNode, int32_t now) {
    for (const int r : SubList(old, old.nodes[oldNode].SubLinkHandle)) {
        const SubRecord& rec = old.subs[r];
        // The queue is no longer defined, so the record is passed over without clearing messages.
        if (GetSubQIdx(SubQueueName(rec)) < 0) continue;
        bool runOut = false;
        const int32_t expiry = ExpiryLeft(rec, now, &runOut);
        // A record is restored only if it is persistent, its node is still a leaf and it has time
        // left. Otherwise its messages are removed, as no subscription would own them.
        if (rec.PersistFlag != 1 || current.nodes[node].LeafFlag != 1 || runOut) {
            ClearRecordMsgs(rec);
            continue;
        }
        SubRecord restored{};
        std::memcpy(restored.SubQName, rec.SubQName, sizeof restored.SubQName);
        restored.MsgId = rec.MsgId;
        restored.PersistFlag = rec.PersistFlag;
        restored.Expiry = expiry;
        restored.BegTime = now;  // the time left counts from now: never taken off twice
        const int taken = TakeSubRecord(current, node, restored);
        if (taken < 0) {
            ErrHere(2);
            WriteSysLog("no free subscriber space!");
            // The records restored so far stay linked; ReLoadTopicTbl clears them when it sees the
            // failure.
            return -1;
        }
        if (DbgHere())
            WriteDbgLog(2, kDbgTopic,
                        "ResumeTopic restore subinfo suc, TopicName = [%s], nSubInfo = %d, SubQName = [%s], "
                        "MsgId = <%d:%d:%d>, Expiry = %d",
                        NodeName(current.nodes[node]), taken, restored.SubQName, restored.MsgId.time,
                        restored.MsgId.id, restored.MsgId.rgsLoc, restored.Expiry);
    }
    return 0;
}

// Walks one level of the old tree and recurses into the sons. In merge mode each old node is
// looked up by name in the matching current list; in drop mode no lookup takes place, so the whole
// subtree is treated as gone.
int Resume(const TopicTree& current, LinkHead& currentList, const TopicTree& old, const LinkHead& oldList,
           int mode, int32_t now, std::vector<bool>& seen) {
    for (const int o : NodeList(old, oldList)) {
        // A damaged file could link a node twice or into its own subtree.
        if (seen[static_cast<size_t>(o)]) continue;
        // The marks are shared by the whole recursion, so each old node is handled at most once
        // and the walk ends.
        seen[static_cast<size_t>(o)] = true;
        const TopicNode& oldNode = old.nodes[o];
        const int node = mode == kResumeMerge ? FindByName(current, currentList, NodeName(oldNode)) : -1;
        if (node < 0) {
            for (const int r : SubList(old, oldNode.SubLinkHandle)) ClearRecordMsgs(old.subs[r]);
            // The result can be ignored: drop mode never restores a record, which is the only step
            // that can fail.
            Resume(current, currentList, old, oldNode.SonHandle, kResumeDrop, now, seen);
            continue;
        }
        if (RestoreRecords(current, node, old, o, now) != 0) return -1;
        if (Resume(current, current.nodes[node].SonHandle, old, oldNode.SonHandle, kResumeMerge, now, seen) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

void LinkOldSubRecords(const TopicTree& old) {
    // The list heads read from the file are reset first, so that the lists depend on the TopicIdx
    // of the records alone and not on stored links.
    for (int n = 0; n < old.nodeCount; ++n)
        LinkHeadInit(&old.nodes[n].SubLinkHandle, old.subCount, sizeof(SubRecord), 0);
    for (int r = 0; r < old.subCount; ++r) {
        const int32_t node = old.subs[r].TopicIdx;
        // A negative index marks a record that belongs to no node.
        if (node < 0) continue;
        if (node >= old.nodeCount) {
            ErrHere(3);
            WriteSysLog("SubRecord[%d] of [%s] names TopicIdx %d of %d nodes, skipped", r, Env().SubFile.c_str(),
                        node, old.nodeCount);
            continue;
        }
        DoubleLinkAddToTail(old.subs, &old.nodes[node].SubLinkHandle, r);
    }
}

int ResumeTopic(const TopicTree& current, LinkHead& currentList, const TopicTree& old,
                const LinkHead& oldList, int mode, int32_t now) {
    std::vector<bool> seen(static_cast<size_t>(old.nodeCount), false);
    return Resume(current, currentList, old, oldList, mode, now, seen);
}

int ReLoadTopicTbl(int32_t now) {
    const TopicTree current = SharedTree();
    if (current.top == nullptr || current.freeSubs == nullptr) return -1;
    if (FinishPendingSwap() != 0) return -1;
    ClearSharedSubscriptions(current);

    OldFiles old;
    bool fresh = false;
    // Without a previous run the files are created from the current tree, whose subscription
    // tables have just been emptied.
    if (!LoadOldFiles(old, &fresh)) return fresh ? ReplaceTopicFiles(current) : -1;
    const TopicTree image = old.Tree();
    LinkOldSubRecords(image);
    if (ResumeTopic(current, *current.top, image, old.top, kResumeMerge, now) != 0) {
        // Takes back a partial restore, so the shared tables do not keep half of the old
        // subscriptions.
        ClearSharedSubscriptions(current);
        return -1;
    }
    return ReplaceTopicFiles(current);
}
