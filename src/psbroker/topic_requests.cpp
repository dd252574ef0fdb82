#include "psbroker/topic_requests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/rcvq/pubsub_names.h"
#include "kernel/rcvq/rcvq.h"
#include "node/log.h"
#include "node/segments.h"
#include "psbroker/broker_trace.h"
#include "psbroker/topic_files.h"
#include "public/text.h"

namespace {

constexpr int kLevelMatchLen = 64;
constexpr int kEmptyTree = -4;

struct SubOrder {
    const ZORPS_INFO& ps;
    const ZORMSG_INFO& info;
    int* created;
};

int AddSubscription(const TopicTree& tree, int node, const SubOrder& order) {
    SubRecord content{};
    content.MsgId = order.info.MsgId;
    std::memcpy(content.SubQName, order.info.QueName, sizeof content.SubQName - 1);
    content.PersistFlag = order.ps.persistFlag;
    content.Expiry = order.info.Expiry;
    content.BegTime = order.ps.QueryTime;
    const int r = TakeSubRecord(tree, node, content);
    if (r < 0) {
        ErrHere(2);
        WriteSysLog("SubTbl is no space");
        return -1;
    }
    if (content.PersistFlag == 1 && WriteSubRecord(r) != 0) {
        tree.subs[r].PersistFlag = 0;  // nothing of it reached the file
        FreeSubRecord(tree, node, r);
        ErrHere(1);
        WriteSysLog("WriteSubRecord error");
        return -2;
    }
    ++*order.created;
    return 0;
}

// Walks the levels of topic down from list, matching each against the node
// names as a pattern, and calls atLeaf for each leaf the last level matches;
// a level without a wildcard stops at its first match. A list without nodes
// under a matched level holds nothing. The first negative result of atLeaf
// ends the walk and is returned; 0 otherwise. A node is entered once per
// walk: in a tree read back from damaged files a son link can lead back up,
// and the walk must still end.
template <class AtLeaf>
int MatchLeavesOnce(const TopicTree& tree, const LinkHead& list, const char* topic, AtLeaf& atLeaf,
                    std::vector<bool>& entered) {
    char level[kTopicLevelSize];
    int wildcard = 0;
    const char* rest = GetNextSubTopic(topic, level, &wildcard);
    for (const int n : NodeList(tree, list)) {
        const TopicNode& node = tree.nodes[n];
        if (DbgHere())
            WriteDbgLog(2, kDbgTopic, "SubRequest: NodeStr[%s][%d] -> [%s][%d]", level, wildcard, NodeName(node),
                        node.LeafFlag);
        if (StrMatch(level, NodeName(node), kLevelMatchLen) != 0) continue;
        if (entered[static_cast<std::size_t>(n)]) continue;
        entered[static_cast<std::size_t>(n)] = true;
        if (rest != nullptr) {
            if (const int rc = MatchLeavesOnce(tree, node.SonHandle, rest, atLeaf, entered); rc < 0) return rc;
        } else if (node.LeafFlag == 1) {
            if (const int rc = atLeaf(n); rc < 0) return rc;
        }
        if (!wildcard) break;
    }
    return 0;
}

template <class AtLeaf>
int MatchLeaves(const TopicTree& tree, const LinkHead& list, const char* topic, AtLeaf& atLeaf) {
    std::vector<bool> entered(static_cast<std::size_t>(std::max(tree.nodeCount, 0)), false);
    return MatchLeavesOnce(tree, list, topic, atLeaf, entered);
}

// The node the topic names level by level by whole names; -1, logged, when
// a level has a wildcard or no such node.
int ExactNode(const TopicTree& tree, const char* topic) {
    const LinkHead* list = tree.top;
    int found = -1;
    for (const char* rest = topic; list != nullptr;) {
        char level[kTopicLevelSize];
        int wildcard = 0;
        rest = GetNextSubTopic(rest, level, &wildcard);
        found = -1;
        if (!wildcard)
            for (const int n : NodeList(tree, *list))
                if (std::strncmp(NodeName(tree.nodes[n]), level, kTopicLevelSize) == 0) {
                    found = n;
                    break;
                }
        if (found < 0) {
            ErrHere(3);
            WriteSysLog("TopicString[%s] is wrong", topic);
            return -1;
        }
        if (rest == nullptr) break;
        list = &tree.nodes[found].SonHandle;
    }
    return found;
}

}  // namespace

int SubRequest(const TopicTree& tree, const char* topic, const ZORPS_INFO& ps, const ZORMSG_INFO& info,
               int* created) {
    *created = 0;
    if (DbgHere()) WriteDbgLog(2, kDbgTopic, "SubRequest: Sub TopicStr[%s]", topic);
    if (GetSubQIdx(info.QueName) < 0) {
        ErrHere(3);
        WriteSysLog("SubQ[%s] is not defined", info.QueName);
        return -1;
    }
    if (tree.top == nullptr || NodeList(tree, *tree.top).empty()) return kEmptyTree;
    const SubOrder order{ps, info, created};
    auto add = [&](int node) { return AddSubscription(tree, node, order); };
    return MatchLeaves(tree, *tree.top, topic, add);
}

int DelSubRequest(const TopicTree& tree, const char* topic, const ZORMSG_INFO& info) {
    if (tree.top == nullptr || NodeList(tree, *tree.top).empty()) return kEmptyTree;
    auto remove = [&](int node) {
        for (const int r : SubList(tree, tree.nodes[node].SubLinkHandle)) {
            if (!SameMsgId(tree.subs[r].MsgId, info.CorrMsgId)) continue;
            ClearRecordMsgs(tree.subs[r]);
            FreeSubRecord(tree, node, r);
            break;
        }
        return 0;
    };
    return MatchLeaves(tree, *tree.top, topic, remove);
}

int PubRequest(const TopicTree& tree, const char* topic, ZORMSG_INFO& info, const char* data, int length) {
    const int node = ExactNode(tree, topic);
    if (node < 0) return -1;
    APP_QUE store{};
    store.bufHead = store.bufTail = kNoLink;
    info.MsgLen = length - static_cast<int>(sizeof(ZORPS_INFO));
    for (const int r : SubList(tree, tree.nodes[node].SubLinkHandle)) {
        const SubRecord& sub = tree.subs[r];
        const int subQ = GetSubQIdx(SubQueueName(sub));
        if (subQ < 0) {
            ErrHere(3);
            WriteSysLog("SubQName [%s] is wrong in SubTbl of Topic[%s] ", sub.SubQName, topic);
            continue;
        }
        info.CorrMsgId = sub.MsgId;
        if (SndMsgToRcvQue(View().SubQueRowBefore + subQ, &store, &info, data, length, 1) != 0) {
            ErrHere(-1);
            WriteSysLog("Write to SubQName [%s] fail ", sub.SubQName);
        }
    }
    return 0;
}

int DelPubRequest(const TopicTree& tree, const char* topic, const ZORMSG_INFO& info) {
    const int node = ExactNode(tree, topic);
    if (node < 0) return -1;
    for (const int r : SubList(tree, tree.nodes[node].SubLinkHandle)) {
        const int subQ = GetSubQIdx(SubQueueName(tree.subs[r]));
        if (subQ >= 0) ClearSubQMsg(subQ, info.CorrMsgId, kClearByMsgId);
    }
    return 0;
}
