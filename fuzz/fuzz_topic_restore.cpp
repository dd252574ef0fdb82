// The broker's start reads zor_topic and zor_sub, and its requests walk the
// topic tree with topic strings from applications. Whatever the images hold
// (links, indexes, names without an end) and whatever the topic string: the
// walks stay inside the arrays and end, and every record the merge hangs on
// the current tree is on its node's list and nowhere else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_node_env.h"
#include "node/api_records.h"
#include "psbroker/topic_reload.h"
#include "psbroker/topic_requests.h"
#include "public/lists.h"

namespace {

// A current tree: news/sport and news/weather and stock, with free records.
struct CurrentTree {
    std::vector<TopicNode> nodes = std::vector<TopicNode>(4);
    std::vector<SubRecord> subs = std::vector<SubRecord>(8);
    LinkHead freeSubs{};
    TopicHead top{};

    CurrentTree() {
        const struct {
            const char* name;
            int father;
            bool leaf;
        } levels[] = {{"news", -1, false}, {"sport", 0, true}, {"weather", 0, true}, {"stock", -1, true}};
        LinkHeadInit(&top, 4, sizeof(TopicNode), 0);
        for (int i = 0; i < 4; ++i) {
            TopicNode& n = nodes[static_cast<std::size_t>(i)];
            std::strcpy(n.TopicName, levels[i].name);
            n.FatherIdx = levels[i].father;
            n.LeafFlag = levels[i].leaf ? 1 : 0;
            LinkHeadInit(&n.SubLinkHandle, 8, sizeof(SubRecord), 0);
            LinkHeadInit(&n.SonHandle, 4, sizeof(TopicNode), 0);
            DoubleLinkAddToTail(nodes.data(), levels[i].father < 0 ? &top : &nodes[0].SonHandle, i);
        }
        NullLinkInit(subs.data(), &freeSubs, 8, sizeof(SubRecord), 0);
        for (SubRecord& r : subs) r.TopicIdx = kSubRecordFree;
    }
    TopicTree Tree() { return {nodes.data(), 4, subs.data(), 8, &freeSubs, &top}; }
};

void CheckLists(const TopicTree& tree) {
    int hung = 0;
    for (int n = 0; n < tree.nodeCount; ++n)
        for (const int r : SubList(tree, tree.nodes[n].SubLinkHandle)) {
            if (tree.subs[r].TopicIdx != n) std::abort();
            ++hung;
        }
    if (hung + LinkHeadGetNum(tree.freeSubs) != tree.subCount) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    if (size < 2) return 0;
    const std::size_t nodeCount = 1 + data[0] % 24, subCount = 1 + data[1] % 24;
    std::size_t at = 2;
    std::string topic;
    while (at < size && data[at] != 0 && topic.size() < 256) topic += static_cast<char>(data[at++]);
    ++at;
    std::vector<std::uint8_t> image(sizeof(TopicHead) + nodeCount * sizeof(TopicNode) + subCount * sizeof(SubRecord));
    if (at < size) std::memcpy(image.data(), data + at, std::min(size - at, image.size()));

    TopicHead oldTop{};
    std::vector<TopicNode> oldNodes(nodeCount);
    std::vector<SubRecord> oldSubs(subCount);
    std::memcpy(&oldTop, image.data(), sizeof oldTop);
    std::memcpy(oldNodes.data(), image.data() + sizeof oldTop, nodeCount * sizeof(TopicNode));
    std::memcpy(oldSubs.data(), image.data() + sizeof oldTop + nodeCount * sizeof(TopicNode),
                subCount * sizeof(SubRecord));
    const TopicTree old{oldNodes.data(), static_cast<int>(nodeCount), oldSubs.data(), static_cast<int>(subCount),
                        nullptr, &oldTop};

    // The requests' walks over a damaged tree.
    ZORMSG_INFO info{};
    PubRequest(old, topic.c_str(), info, "x", 1);
    DelPubRequest(old, topic.c_str(), info);
    DelSubRequest(old, topic.c_str(), info);

    LinkOldSubRecords(old);
    CurrentTree current;
    const TopicTree tree = current.Tree();
    ResumeTopic(tree, current.top, old, oldTop, kResumeMerge, 1000);
    CheckLists(tree);
    return 0;
}
