// The publish/subscribe topic tree: one TopicNode per level of every
// configured topic ("news/sport" is the node "sport" under "news"), siblings
// chained in a list of their parent (the top level in TopicHead).
#include <cstring>
#include <string_view>

#include "config/keshuser_schema.h"
#include "kernel/records/topic_records.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/segments.h"
#include "zor/zor_tables.h"

namespace {

struct Tree {
    TopicNode* nodes;
    LinkHead* free;
    std::int32_t maxTopics;
    std::int32_t maxSubs;
};

// The node of the list whose name is level, or -1.
int FindChild(const Tree& t, const LinkHead& list, std::string_view level) {
    int steps = t.maxTopics;  // a damaged chain cannot loop forever
    for (int i = list.Head; i >= 0 && i < t.maxTopics && steps-- > 0; i = t.nodes[i].BrotherNext) {
        const char* name = t.nodes[i].TopicName;
        if (std::string_view(name, strnlen(name, sizeof t.nodes[i].TopicName)) == level) return i;
    }
    return -1;
}

int AddChild(const Tree& t, LinkHead& list, std::string_view level, int father) {
    const int i = SingleLinkRemoveHead(t.nodes, t.free);
    if (i < 0) {
        ErrHere(kErrNoResource);
        WriteSysLog("no free topic space!");
        return -1;
    }
    TopicNode& n = t.nodes[i];
    std::memset(&n, 0, sizeof n);
    std::memcpy(n.TopicName, level.data(), level.size());
    LinkHeadInit(&n.SubLinkHandle, t.maxSubs, sizeof(SubRecord), 0);
    n.FatherIdx = father;
    DoubleLinkAddToTail(t.nodes, &list, i);
    LinkHeadInit(&n.SonHandle, t.maxTopics, sizeof(TopicNode), 0);
    return i;
}

bool ValidLevel(std::string_view topic, std::string_view level) {
    if (level.find_first_of("*?") != std::string_view::npos) {
        ErrHere(kErrBadArg);
        WriteSysLog("topic [%.*s] is wrong", static_cast<int>(topic.size()), topic.data());
        return false;
    }
    if (level.size() >= kTopicLevelSize) {
        ErrHere(kErrBadArg);
        WriteSysLog("topic is too long");
        return false;
    }
    return true;
}

// Adds the levels of one topic below the top list; the last one is a leaf.
int AddTopic(const Tree& t, LinkHead& top, std::string_view topic) {
    LinkHead* list = &top;
    int father = -1;
    int node = -1;
    // Empty levels ("a//b", a leading "/") are skipped.
    for (std::size_t pos = 0; pos <= topic.size();) {
        std::size_t end = topic.find('/', pos);
        if (end == std::string_view::npos) end = topic.size();
        const std::string_view level = topic.substr(pos, end - pos);
        pos = end + 1;
        if (level.empty()) continue;
        if (!ValidLevel(topic, level)) return -1;
        node = FindChild(t, *list, level);
        if (node < 0 && (node = AddChild(t, *list, level, father)) < 0) return -1;
        father = node;
        list = &t.nodes[node].SonHandle;
    }
    if (node >= 0) t.nodes[node].LeafFlag = 1;
    return 0;
}

}  // namespace

int BuildTopicTree() {
    MsgShmView& m = View().Msg;
    const Tree t{reinterpret_cast<TopicNode*>(m.TopicNode), m.FreeTopicNode, m.Head->MaxTopicNum,
                 m.Head->MaxSubNum};
    NullLinkInit(t.nodes, t.free, t.maxTopics, sizeof(TopicNode), 0);
    auto* subs = reinterpret_cast<SubRecord*>(m.SubRecord);
    NullLinkInit(subs, m.FreeSubRecord, t.maxSubs, sizeof(SubRecord), 0);
    for (int i = 0; i < t.maxSubs; ++i) subs[i].TopicIdx = kSubRecordFree;
    auto* top = reinterpret_cast<TopicHead*>(m.TopicHead);
    LinkHeadInit(top, t.maxTopics, sizeof(TopicNode), 0);

    for (const TopicRecord& r : Topics()) {
        const std::string_view topic(r.TopicName, strnlen(r.TopicName, sizeof r.TopicName));
        if (AddTopic(t, *top, topic) != 0) return -1;
    }
    return 0;
}
