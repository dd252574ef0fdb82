/*
 * Resolves a row number to a typed pointer into the tables that View() exposes. Each accessor
 * takes its table's base and the row count from the head of the same segment; a null head counts
 * as zero rows, so the lookup gives null without reading the head.
 */
#include "api/node_tables.h"

#include "node/segments.h"

namespace {

// stride is in bytes, by default the size of Row.
template <class Row>
const Row* RowAt(const void* table, int row, int count, int stride = sizeof(Row)) {
    // With count 5, rows 0 to 4 give a pointer; -1 and 5 give null.
    if (table == nullptr || row < 0 || row >= count) return nullptr;
    return reinterpret_cast<const Row*>(static_cast<const std::byte*>(table) + std::ptrdiff_t{stride} * row);
}

const KrnlShmHead* KrnlHead() { return View().Krnl.Head; }

}  // namespace

int LineCount() { return KrnlHead() != nullptr ? KrnlHead()->LineNum : 0; }
int AdjNodeCount() { return KrnlHead() != nullptr ? KrnlHead()->AdjNodeNum : 0; }

const SIP* LineRow(int line) { return RowAt<SIP>(View().Krnl.SIP, line, LineCount()); }
const ANP* AdjNodeRow(int row) { return RowAt<ANP>(View().Krnl.ANP, row, AdjNodeCount()); }

const UpNodeRecord* UpNodeRow(int row) {
    return RowAt<UpNodeRecord>(View().Krnl.UpNode, row, KrnlHead() != nullptr ? KrnlHead()->UpNodeNum : 0);
}

const DownNodeRecord* DownNodeRow(int row) {
    return RowAt<DownNodeRecord>(View().Krnl.DownNode, row, KrnlHead() != nullptr ? KrnlHead()->DownNodeNum : 0);
}

const SendQueueRecord* SendQueueRow(int row) {
    const MsgShmView& msg = View().Msg;
    return RowAt<SendQueueRecord>(msg.SendQueue, row, msg.Head != nullptr ? msg.Head->SndQueNum : 0);
}

const TopicNode* TopicNodeRow(int row) {
    const MsgShmView& msg = View().Msg;
    return RowAt<TopicNode>(msg.TopicNode, row, msg.Head != nullptr ? msg.Head->MaxTopicNum : 0);
}
