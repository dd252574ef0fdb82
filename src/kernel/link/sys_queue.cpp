/*
 * Keeps the outgoing system packets of send windows and default queues, and the routed packets of
 * default queues, in fixed slots of the message segment's tables. Each owner has a range of rows
 * in a table, threaded by a free list and a queued list. The lookups turn a window or queue number
 * into a view of that range, and the queueing, freeing, clearing and ageing code works on such a
 * view alone. Packets join at the tail of the queued list, and a freed slot returns to the head of
 * the free list.
 */
#include "kernel/link/sys_queue.h"

#include <algorithm>

#include "kernel/kernel_trace.h"
#include "kernel/link/link_wire.h"
#include "kernel/link/pkt_order.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The slots of a queue whose rows start at row `first` of a table of total
// rows; empty when its capacity does not fit the table.
template <class Row>
QueueSlots<Row> SlotsAt(std::byte* table, std::int32_t first, std::int32_t total, LinkHead& free,
                        LinkHead& queued) {
    const std::int32_t count = queued.Limit;
    // Comparing with total - first avoids the sum first + count, which could overflow. With 100
    // rows and first 90, a Limit of 10 fits and 11 gives the empty view.
    if (table == nullptr || first < 0 || count < 0 || count > total - first) return {};
    return {reinterpret_cast<Row*>(table) + first, &free, &queued};
}

template <class Slots>
void FreeSlot(const Slots& q, int slot) {
    if (q.At(slot) == nullptr) return;
    // The slot reaches the free list only if the removal hands back its own index, so a failed
    // removal cannot link a row there.
    if (DoubleLinkRemoveByIndex(q.rows, q.queued, slot) == slot) SingleLinkAddToHead(q.rows, q.free, slot);
}

// Every queued slot back to the free list, at most Limit of them.
template <class Slots>
int ClearSlots(const Slots& q) {
    if (q.rows == nullptr) return 0;
    int dropped = 0;
    for (int n = 0; n < q.queued->Limit; ++n) {
        const int slot = DoubleLinkRemoveHead(q.rows, q.queued);
        if (slot < 0) break;
        SingleLinkAddToHead(q.rows, q.free, slot);
        ++dropped;
    }
    return dropped;
}

void AgeSysSlots(const SysSlots& q, std::int32_t seconds) {
    if (q.rows == nullptr) return;
    for (int s = q.queued->Head, n = 0; s >= 0 && n < q.queued->Limit; ++n) {
        SndSys* row = q.At(s);
        if (row == nullptr) return;
        // Read before the row can be freed, because freeing relinks it into the other list.
        const int next = row->Next;
        // A row whose time is already 0 or less is not aged and stays until something else frees
        // it. With 5 left and ticks of 3, the row drops to 2, then to 0, and is freed.
        if (row->RemTimeToOut > 0) {
            row->RemTimeToOut = std::max(row->RemTimeToOut - seconds, 0);
            if (row->RemTimeToOut == 0) {
                if (DbgHere()) WriteDbgLog(4, kDbgSys, "MoniSndSys: sys packet timed out, SndSysIdx = %d.", s);
                FreeSlot(q, s);
            }
        }
        s = next;
    }
}

}  // namespace

int DefaultQueCount() {
    const KrnlShmView& k = View().Krnl;
    if (k.Head == nullptr || View().Msg.DefaultQue == nullptr) return 0;
    // Row 0 is not counted: 2 up and 3 down nodes need rows 1 to 5, but a table of 4 rows serves
    // only 1 to 3.
    return std::min(k.Head->UpNodeNum + k.Head->DownNodeNum, k.Head->DefaultQueNum - 1);
}

DefaultQue* DefaultQueRow(int d) {
    if (d < 1 || d > DefaultQueCount()) return nullptr;
    return reinterpret_cast<DefaultQue*>(View().Msg.DefaultQue) + d;
}

SysSlots WinSysSlots(int winIdx) {
    SND_WIN* win = SndWinRow(winIdx);
    const MsgShmView& m = View().Msg;
    if (win == nullptr || m.Head == nullptr) return {};
    return SlotsAt<SndSys>(m.SndSys, win->SndSysPtr, m.Head->SndSysNum, win->FreeSysLinkHandle, win->SysLinkHandle);
}

SysSlots DefaultSysSlots(int d) {
    DefaultQue* q = DefaultQueRow(d);
    const MsgShmView& m = View().Msg;
    if (q == nullptr || m.Head == nullptr) return {};
    return SlotsAt<SndSys>(m.SndSys, q->SndSysPtr, m.Head->SndSysNum, q->FreeSysLinkHandle, q->SysLinkHandle);
}

RoutedSlots DefaultRoutedSlots(int d) {
    DefaultQue* q = DefaultQueRow(d);
    const MsgShmView& m = View().Msg;
    if (q == nullptr || m.Head == nullptr) return {};
    return SlotsAt<SndRouted>(m.SndRouted, q->SndRoutedPtr, m.Head->SndRoutedNum, q->FreeRoutedLinkHandle,
                              q->RoutedLinkHandle);
}

// Returns the slot taken, or -1. The length and buffer checks come before the slot leaves the free
// list, so a packet they refuse uses none up. Only PktLen bytes are copied, even when the span is
// longer.
int QueueSysPkt(const SysSlots& q, std::span<const std::uint8_t> packet, std::int32_t remTime) {
    if (q.rows == nullptr || packet.size() < kUdHeadSize) return -1;
    const int length = HeadOf(packet).PktLen;
    if (length < kMinPktLen || static_cast<std::size_t>(length) > packet.size()) return -1;
    const int slot = q.free->Head;
    const std::span<std::uint8_t> buf = q.Buf(slot);
    if (buf.size() < static_cast<std::size_t>(length)) return -1;
    if (SingleLinkRemoveHead(q.rows, q.free) != slot) return -1;
    std::copy_n(packet.begin(), length, buf.begin());
    SndSys& row = *q.At(slot);
    row.RemTimeToOut = remTime;
    row.SentFlag = 0;
    DoubleLinkAddToTail(q.rows, q.queued, slot);
    return slot;
}

void FreeSysSlot(const SysSlots& q, int slot) { FreeSlot(q, slot); }
void FreeRoutedSlot(const RoutedSlots& q, int slot) { FreeSlot(q, slot); }

int ClearSndSys(int winIdx) { return ClearSlots(WinSysSlots(winIdx)); }
int ClearDefaultSys(int d) { return ClearSlots(DefaultSysSlots(d)); }
int ClearDefaultRouted(int d) { return ClearSlots(DefaultRoutedSlots(d)); }

void FreeSndRoutedList(int d, int first) {
    const RoutedSlots q = DefaultRoutedSlots(d);
    // Frees first and what is queued behind it; the Limit bound ends the walk even if the links
    // form a loop.
    for (int s = first, n = 0; q.At(s) != nullptr && n < q.queued->Limit; ++n) {
        const int next = q.At(s)->Next;
        FreeSlot(q, s);
        s = next;
    }
}

void MoniSndSys(int winIdx, std::int32_t seconds) { AgeSysSlots(WinSysSlots(winIdx), seconds); }
void MoniDefaultSys(int d, std::int32_t seconds) { AgeSysSlots(DefaultSysSlots(d), seconds); }
