#include "psbroker/topic_requests.h"

#include <cstring>

#include "kernel/app_codes.h"
#include "kernel/rcvq/pubsub_names.h"
#include "kernel/rcvq/rcvq.h"
#include "node/log.h"
#include "node/segments.h"
#include "psbroker/topic_files.h"
#include "public/text.h"

namespace {

constexpr int kDbgTopic = 16;
constexpr int kLevelMatchLen = 64;
constexpr int kEmptyTree = -4;

struct SubOrder {
    const ZORPS_INFO& ps;
    const ZORMSG_INFO& info;
    int* created;
};

bool SameId(const ZORMSG_ID& a, const ZORMSG_ID& b) {
    return a.time == b.time && a.id == b.id && a.rgsLoc == b.rgsLoc;
}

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

// One level of a subscription below list; a list without nodes under a
// matched level holds nothing to subscribe to.
int SubLevel(const TopicTree& tree, const LinkHead& list, const char* topic, const SubOrder& order) {
    char level[kTopicLevelSize];
    int wildcard = 0;
    const char* rest = GetNextSubTopic(topic, level, &wildcard);
    for (const int n : NodeList(tree, list)) {
        const TopicNode& node = tree.nodes[n];
        if (DbgHere())
            WriteDbgLog(2, kDbgTopic, "SubRequest: NodeStr[%s][%d] -> [%s][%d]", level, wildcard, NodeName(node),
                        node.LeafFlag);
        if (StrMatch(level, NodeName(node), kLevelMatchLen) != 0) continue;
        if (rest != nullptr) {
            if (const int rc = SubLevel(tree, node.SonHandle, rest, order); rc < 0) return rc;
        } else if (node.LeafFlag == 1) {
            if (const int rc = AddSubscription(tree, n, order); rc < 0) return rc;
        }
        if (!wildcard) break;
    }
    return 0;
}

int DelSubLevel(const TopicTree& tree, const LinkHead& list, const char* topic, const ZORMSG_ID& id) {
    char level[kTopicLevelSize];
    int wildcard = 0;
    const char* rest = GetNextSubTopic(topic, level, &wildcard);
    for (const int n : NodeList(tree, list)) {
        const TopicNode& node = tree.nodes[n];
        if (StrMatch(level, NodeName(node), kLevelMatchLen) != 0) continue;
        if (rest != nullptr) {
            DelSubLevel(tree, node.SonHandle, rest, id);
        } else if (node.LeafFlag == 1) {
            for (const int r : SubList(tree, node.SubLinkHandle)) {
                if (!SameId(tree.subs[r].MsgId, id)) continue;
                ClearRecordMsgs(tree.subs[r]);
                FreeSubRecord(tree, n, r);
                break;
            }
        }
        if (!wildcard) break;
    }
    return 0;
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
    return SubLevel(tree, *tree.top, topic, SubOrder{ps, info, created});
}

int DelSubRequest(const TopicTree& tree, const char* topic, const ZORMSG_INFO& info) {
    if (tree.top == nullptr || NodeList(tree, *tree.top).empty()) return kEmptyTree;
    return DelSubLevel(tree, *tree.top, topic, info.CorrMsgId);
}

int PubRequest(const TopicTree& tree, const char* topic, ZORMSG_INFO& info, const char* data, int length) {
    const int node = ExactNode(tree, topic);
    if (node < 0) return -1;
    APP_QUE store{};
    store.bufHead = store.bufTail = kNoLink;
    info.MsgLen = length;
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
