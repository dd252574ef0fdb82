// The queues of system and routed packets: a send window's queue of check
// packets, and per adjacent node a default queue of system packets
// (acknowledgements, check answers) and of routed packets passed on toward
// other nodes. Slots and their buffers exist from start-up; queuing copies
// one packet into a free slot. Kernel main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/link/snd_mem.h"
#include "kernel/records/syspkt_records.h"

// Default queues 1 .. DefaultQueCount() (row d belongs to ANP row d).
int DefaultQueCount();
// Row d, null out of range.
DefaultQue* DefaultQueRow(int d);

// One queue of slots (SndSys or SndRouted): the rows its indexes count from,
// its free list and its queue.
template <class Row>
struct QueueSlots {
    Row* rows = nullptr;
    LinkHead* free = nullptr;
    LinkHead* queued = nullptr;
    // Slot s, null out of range.
    Row* At(int s) const { return rows != nullptr && s >= 0 && s < queued->Limit ? rows + s : nullptr; }
    // Its packet buffer, empty out of range.
    std::span<std::uint8_t> Buf(int s) const {
        const Row* row = At(s);
        return row == nullptr ? std::span<std::uint8_t>{} : SndPktBuf(row->PktBuf);
    }
};
using SysSlots = QueueSlots<SndSys>;
using RoutedSlots = QueueSlots<SndRouted>;

// Empty (rows null) for an index out of range.
SysSlots WinSysSlots(int winIdx);
SysSlots DefaultSysSlots(int d);
RoutedSlots DefaultRoutedSlots(int d);

// Appends a copy of packet (PktLen bytes, host form) to the queue, waiting at
// most remTime seconds (-1 forever): the slot, or -1 when none is free or the
// packet does not fit the slot's buffer.
int QueueSysPkt(const SysSlots& q, std::span<const std::uint8_t> packet, std::int32_t remTime);
// The slot leaves the queue for the free list.
void FreeSysSlot(const SysSlots& q, int slot);
void FreeRoutedSlot(const RoutedSlots& q, int slot);

// Empties a queue into its free list; the number of packets dropped.
int ClearSndSys(int winIdx);
int ClearDefaultSys(int d);
int ClearDefaultRouted(int d);
// Returns slot and every slot after it on the routed queue to the free list.
void FreeSndRoutedList(int d, int first);

// One tick of ageing: queued system packets lose `seconds`; those that reach
// 0 are dropped (0 or less before: they wait for ever).
void MoniSndSys(int winIdx, std::int32_t seconds);
void MoniDefaultSys(int d, std::int32_t seconds);
