#include "kernel/requests/trans_rows.h"

#include <algorithm>

#include "kernel/rcvq/rcvq_queue.h"
#include "node/segments.h"

int TransSlotCount() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.TransInfo == nullptr) return 0;
    return std::min(msg.Head->TransNum, SlotCount());
}

bool TransRowHoldsAnything(int slot) {
    const Trans_Info_Tbl* row = slot < TransSlotCount() ? TransRow(slot) : nullptr;
    if (row == nullptr) return false;
    if (row->flag == 1) return true;
    return std::any_of(std::begin(row->Put), std::end(row->Put),
                       [](const TransPutEntry& e) { return e.QueIndex != -1; }) ||
           std::any_of(std::begin(row->Get), std::end(row->Get),
                       [](const TransGetEntry& e) { return e.RcvQIndex != -1; });
}
