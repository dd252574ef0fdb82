/*
 * Bounds the transaction slots by the table's count and SlotCount(), giving 0 while the table's
 * pointers are null, so that no row is looked up then.
 */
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
    return row != nullptr && TransRowHoldsAnything(*row);
}
