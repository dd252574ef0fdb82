/*
 * Works out the full list of receive queues and the priorities of a send queue from the loaded
 * configuration. The configured queues come first, then a missing event queue, then the publish
 * and subscribe queues when PubSubFlag is 1.
 */
#include "zor/zor_queues.h"

#include <cstring>
#include <span>

#include "config/config_checks.h"
#include "config/keshuser_schema.h"
#include "zor/zor_fields.h"

namespace {

RecvQueueRecord Row(const char* name, std::int32_t records, std::int32_t space) {
    RecvQueueRecord row{};
    CopyField(row.QueRcvName, name);
    row.QueRecordNum = records;
    row.QueSpaceSize = space;
    row.QueSaveMode = kSaveModeDisk;
    // No program number is assigned to these added queues.
    row.QuePrgNo = -1;
    return row;
}

}  // namespace

ReceiveQueueRows BuildReceiveQueueRows(const System& sys) {
    ReceiveQueueRows out;
    auto& rows = out.Rows;
    rows.assign(RecvQueues().begin(), RecvQueues().end());
    if (EventQueueMissing) rows.push_back(Row(kEventQueueName, kEventQueRecordNum, kEventQueSpaceSize));
    if (sys.PubSubFlag != 1) return out;

    rows.push_back(Row(kDefaultPubQueueName, kDefaultPsQueRecordNum, kDefaultPsQueSpaceSize));
    for (const PubQueueRecord& q : PubQueues()) rows.push_back(Row(q.QuePubName, q.QueRecordNum, q.QueSpaceSize));
    rows.push_back(Row(kDefaultSubQueueName, kDefaultPsQueRecordNum, kDefaultPsQueSpaceSize));
    for (const SubQueueRecord& q : SubQueues()) rows.push_back(Row(q.QueSubName, q.QueRecordNum, q.QueSpaceSize));
    const Pub_Sub* ps = CfgPubSub();
    const std::int32_t ctrl = ps ? ps->SubCtrlQRecordNum : kDefaultSubCtrlQRecordNum;
    rows.push_back(Row(kSubCtrlQueueName, ctrl, ctrl));

    // The extra one is the default queue added above: 3 configured publish queues count as 4.
    out.PubQueNum = static_cast<std::int32_t>(PubQueues().size()) + 1;
    out.SubQueNum = static_cast<std::int32_t>(SubQueues().size()) + 1;
    out.MaxTopicNum = ps ? ps->MaxTopicNum : kDefaultMaxTopicNum;
    out.MaxSubNum = ps ? ps->MaxSubNum : kDefaultMaxSubNum;
    return out;
}

std::vector<PriorRecord> SendQueuePriors(const SendQueueRecord& queue) {
    if (queue.PriorNum == 0) return {{2, 1}, {4, 2}, {6, 4}};
    const std::span<const PriorRecord> all = Priors();
    // Both numbers are checked for sign before the cast, and the sum is made in size_t so it
    // cannot wrap. Index 5 with 3 priorities needs at least 8 records. An empty result tells the
    // caller of the error.
    if (queue.PriorNum < 0 || queue.PriorNum > kMaxPriorPerQueue || queue.PriorIndex < 0 ||
        static_cast<std::size_t>(queue.PriorIndex) + static_cast<std::size_t>(queue.PriorNum) > all.size())
        return {};
    const auto first = all.begin() + queue.PriorIndex;
    return {first, first + queue.PriorNum};
}
