// The topic display (u): the topic tree of the publish/subscribe broker with
// the subscriptions hanging on each topic.
#include <cstdlib>

#include "kernel/records/topic_records.h"
#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_walk.h"

namespace {

// Prints the subscriptions hanging on topic t. All topics share one subscription table, so the
// walk is bounded by MaxSubNum and k is the record's index in the whole table, the same numbering
// that Prev and Next show.
void PrintSubscriptions(int t, const TopicNode& node) {
    const MsgShmView& msg = View().Msg;
    const auto* subs = reinterpret_cast<const SubRecord*>(msg.SubRecord);
    const std::string name = Text(node.TopicName);
    for (const int k : WalkRecords(subs, msg.Head->MaxSubNum, node.SubLinkHandle)) {
        const SubRecord& s = subs[k];
        Print("[TOPIC%d,%s,%d]: ", t, name.c_str(), k);
        Print("Prev=%d Next=%d MsgId=<%d,%d,%d> SubQName=[%s] PersistFlag=%d Expiry=%d BegTime=%d TopicIdx=%d\n", s.Prev,
              s.Next, s.MsgId.time, s.MsgId.id, s.MsgId.rgsLoc, Text(s.SubQName).c_str(), s.PersistFlag, s.Expiry,
              s.BegTime, s.TopicIdx);
    }
}

}  // namespace

int ShowTopics(const char* arg) {
    if (arg == nullptr || arg[0] == '\0') return kShowNoArg;
    // Only 1 adds the subscriptions; any other text, such as "0" or a word, shows the topics
    // alone.
    const bool withSubs = std::atoi(arg) == 1;
    const MsgShmView& msg = View().Msg;
    StatPrintLinkHead("TopicHead", *reinterpret_cast<const LinkHead*>(msg.TopicHead));
    Print("\n\n");
    const auto* nodes = reinterpret_cast<const TopicNode*>(msg.TopicNode);
    for (int t = 0; nodes != nullptr && t < msg.Head->MaxTopicNum; ++t) {
        const TopicNode& node = nodes[t];
        // Rows count as filled from the start without gaps: the first unnamed one ends the
        // display, and whatever follows it is not shown.
        if (node.TopicName[0] == '\0') break;
        // The column heading goes out with the first topic, so an empty table prints none.
        if (t == 0) Print(" idx: FatherIdx BrotherPrev BrotherNext LeafFlag [TopicName] \n");
        else Print("\n");
        Print(" %d   %d        %d          %d          %d       [%s] \n", t, node.FatherIdx, node.BrotherPrev,
              node.BrotherNext, node.LeafFlag, Text(node.TopicName).c_str());
        PrintHeadLine("SonHandle", node.SonHandle);
        PrintHeadLine("SubLinkHandle", node.SubLinkHandle);
        if (withSubs) PrintSubscriptions(t, node);
        Flush();
    }
    return kShowOk;
}
