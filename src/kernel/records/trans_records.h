// Transactions: one Trans_Info_Tbl row per registration slot in the message
// segment (read by the status tool), and the 8-byte records of the file
// transtat.log that let a restarted kernel finish what was open.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "node/layout.h"
#include "public/lists.h"

inline constexpr int kTransPutEntries = 30;
inline constexpr int kTransGetEntries = 30;

// localflag of a put entry.
inline constexpr std::int32_t kTransSndQue = 0;
inline constexpr std::int32_t kTransRcvQue = 1;

// Messages a transaction put into one queue (status 8, TxId = the slot). The
// entries are used from 0 up without gaps; QueIndex -1 is free.
struct TransPutEntry {
    std::int32_t QueIndex;           // +0 SndQIndex or RcvQIndex
    std::int32_t localflag;          // +4 kTransSndQue or kTransRcvQue
    LinkHead SndMsgLinkHead;         // +8 "SNDMSGLINKHEAD": descriptors put (node size 432, link 0)
};
static_assert(sizeof(TransPutEntry) == 40);
static_assert(offsetof(TransPutEntry, QueIndex) == 0 && offsetof(TransPutEntry, localflag) == 4 &&
              offsetof(TransPutEntry, SndMsgLinkHead) == 8);

// Messages a transaction got from one receive queue (status 9).
struct TransGetEntry {
    std::int32_t RcvQIndex;          // +0 -1 free
    LinkHead RcvMsgLinkHead;         // +4 "RCVMSGLINKHEAD": descriptors got
};
static_assert(sizeof(TransGetEntry) == 36);
static_assert(offsetof(TransGetEntry, RcvQIndex) == 0 && offsetof(TransGetEntry, RcvMsgLinkHead) == 4);

struct Trans_Info_Tbl {
    std::int32_t flag;                           // +0    1 while an open transaction did something
    TransPutEntry Put[kTransPutEntries];         // +4
    TransGetEntry Get[kTransGetEntries];         // +1204
};
static_assert(sizeof(Trans_Info_Tbl) == kTransInfoSize);
static_assert(offsetof(Trans_Info_Tbl, flag) == 0 && offsetof(Trans_Info_Tbl, Put) == 4 &&
              offsetof(Trans_Info_Tbl, Get) == 1204);

// A row with no transaction: what the start command lays out.
inline void EmptyTransRow(Trans_Info_Tbl& row) {
    row.flag = 0;
    for (TransPutEntry& e : row.Put) e.QueIndex = e.localflag = -1;
    for (TransGetEntry& e : row.Get) e.RcvQIndex = -1;
}

// True when the row is marked open or one of its entries is in use: the
// kernel records such a row open whatever a request says, and the monitor
// keeps the registration slot of a dead owner until the row is empty.
inline bool TransRowHoldsAnything(const Trans_Info_Tbl& row) {
    if (row.flag == 1) return true;
    return std::any_of(std::begin(row.Put), std::end(row.Put),
                       [](const TransPutEntry& e) { return e.QueIndex != -1; }) ||
           std::any_of(std::begin(row.Get), std::end(row.Get),
                       [](const TransGetEntry& e) { return e.RcvQIndex != -1; });
}

// transtat.log, in the message directory: record i, at 8 x i, belongs to
// slot i; ProcessNum + ZcliProcNum records, no header.
inline constexpr char kTransStatFileName[] = "transtat.log";

// Operation values: what a restart does with a record whose State is 1.
inline constexpr std::uint32_t kTransOpCommit = 2;      // complete the commit
inline constexpr std::uint32_t kTransOpRollback = 3;    // open or rolling back: roll back

struct TransStatRecord {
    std::uint32_t State;         // +0 1 open or ending, 0 none
    std::uint32_t Operation;     // +4 kTransOpCommit, kTransOpRollback; 0 when State is 0
};
static_assert(sizeof(TransStatRecord) == 8);
static_assert(offsetof(TransStatRecord, State) == 0 && offsetof(TransStatRecord, Operation) == 4);
