// A receive queue as the receive-queue operations see it: its run-time
// record, its configuration, its slice of descriptors and its slice of data
// units, every index checked against the attached segments before use
// (other processes write these tables). Also the pools and tables the
// operations share: getters, transaction rows, registration rows.
//
// Callers hold SEM member 4 around everything here that reads or changes a
// queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kernel/records/getter_records.h"
#include "kernel/records/trans_records.h"
#include "node/bufchain.h"
#include "node/msgdes.h"
#include "node/prgtbl.h"
#include "node/queuefile.h"
#include "node/segments.h"

inline constexpr int32_t kSaveBuff = 0;
inline constexpr int32_t kSaveDisk = 1;

// udtype of the stored messages.
inline constexpr int32_t kUdBuffer = 5;
inline constexpr int32_t kUdFile = 6;
inline constexpr int32_t kUdEvent = 11;

struct RcvQueue {
    int idx = -1;
    RcvQ* q = nullptr;
    const RecvQueueRecord* rec = nullptr;
    MsgDes* des = nullptr;               // the queue's slice of RcvMsgDes
    int desCount = 0;                    // QueRecordNum
    bool disk = false;
    DataUnit* units = nullptr;           // Buff: the queue's slice of DataUnit
    DataFileUnitHead* heads = nullptr;   // Disk: the queue's slice of unit heads
    int unitCount = 0;                   // QueSpaceSize

    void* UnitBase() const;
    int UnitSize() const { return disk ? kDataFileUnitHeadSize : kDataUnitSize; }
    int UnitLink() const { return disk ? 0 : kDataUnitLinkOffset; }
    int32_t& UnitLen(int unit) const { return disk ? heads[unit].Len : units[unit].Len; }
    int32_t UnitNext(int unit) const { return disk ? heads[unit].Next : units[unit].Next; }
    bool ValidDes(int desIdx) const { return desIdx >= 0 && desIdx < desCount; }
};

// Puts descriptor i (on no list) on list right behind descriptor prev, or
// at its head when prev is not one of des: where a failed end found it.
void InsertDesAfter(std::span<MsgDes> des, LinkHead& list, int prev, int i);

// Checks of what other processes wrote into the tables: a slice of count
// rows from first inside a table of tableSize rows; a list head over at most
// maxRecords records of the given size with its links at offset link.
bool SliceFits(int64_t first, int64_t count, int64_t tableSize);
bool GoodListHead(const LinkHead& head, int maxRecords, int size, int link);

// The queue of rcvQIdx; false, logged, when the index or the queue's slices
// and list heads do not fit the attached segments.
bool GetRcvQueue(int rcvQIdx, RcvQueue& out);

// Takes the head of the queue's free descriptors and clears it (no links, no
// file, an empty unit list of the queue's geometry); -1, logged "no space in
// [%s] RcvMsgDes" (code 2), when none is free.
int TakeFreeDes(RcvQueue& q);
// Gives a descriptor back to the free list (FreeMsgDes, rewriting its record
// when it was persistent). 0 or -1.
int FreeDes(RcvQueue& q, int desIdx, int desFd);
// Gives back the descriptor a failed store took (send or receive queue):
// its file record is cleared only when it was written, and it goes back to
// the free list even when that clearing fails (logged). 0 or -1.
int FreeTakenDes(int desFd, LinkHead* freeList, MsgDes* table, int desIdx, bool written);

// Takes n units from the queue's free units onto the descriptor's unit list,
// each with Len 0; false, with nothing taken, when fewer are free.
bool TakeUnits(RcvQueue& q, MsgDes& des, int n);
// Gives every unit of the message back to the queue's free units (for a Disk
// queue each file unit is reset through dataFd). 0 or -1.
int ReleaseUnits(RcvQueue& q, int desIdx, int dataFd);
// Gives a message whose stored descriptor is already freed out of the queue:
// its units go back, a Disk queue's file units keeping their bytes (whoever
// takes them next writes them whole before a descriptor names them, and a
// reload reads units only through stored descriptors). 0 or -1.
int ReturnFreedMsgUnits(RcvQueue& q, int desIdx);

// The message's units in order; false when its unit list is not a chain of
// the queue's units (out of range, looping, shorter than it claims).
bool MsgUnitList(const RcvQueue& q, const MsgDes& des, std::vector<int>& out);
// One unit of the queue: from memory (Buff) or read from the data file
// (Disk, Len from its head). Len is bounded to 0..1024. False on a read error.
bool ReadQueUnit(const RcvQueue& q, int unit, int dataFd, DataUnit& out);
// The units of `order` into out[0..), as ReadQueUnit reads each.
bool ReadQueUnits(const RcvQueue& q, std::span<const int> order, int dataFd, std::span<DataUnit> out);
// The same into the units into(k) names for order[k].
bool ReadQueUnits(const RcvQueue& q, std::span<const int> order, int dataFd, const UnitTarget& into);

// Copies a text field into a field at least as long, ending it with a NUL.
template <size_t N, size_t M>
void CopyField(char (&to)[N], const char (&from)[M]) {
    static_assert(N >= M);
    std::memcpy(to, from, M);
    to[M - 1] = '\0';
}

// The descriptor words every stored message takes from its information: ids,
// source node, name, report request, flags of its file and its expiry.
void CopyInfoWords(MsgDes& des, const ZORMSG_INFO& info);

// BegTime and BegSeq of a message stored now into a queue whose last store
// second and count are given (and updated).
void StampStore(int32_t& lastSec, int32_t& count, MsgDes& des);
// A new message's descriptor d of a receive queue: its store stamp and the
// words of its information, then the MsgStored hook.
void StampRcvMsg(RcvQueue& q, int d, const ZORMSG_INFO& info);

// ---------------------------------------------------------------------------
// Tables shared with the requests.

// The registration slots: ProcessNum + ZcliProcNum.
int SlotCount();
// The registration row of a slot, null when the slot is out of range.
PrgRgsRow* RgsRow(int slot);
// The transaction row of a slot, null when the slot is out of range.
Trans_Info_Tbl* TransRow(int slot);

// The put entry of a transaction for a queue: the first entry holding this
// queue with this localflag, else the first free one, claimed with an empty
// list of `capacity` descriptors. -1 when all 30 are taken by other queues.
int ClaimTransPut(Trans_Info_Tbl& row, int queIdx, int32_t localflag, int capacity);
// The same for the get entries (receive queues).
int ClaimTransGet(Trans_Info_Tbl& row, int rcvQIdx, int capacity);

// The waiting-getter pool of the API segment.
struct GetorPool {
    ZorMsgGetor* getors = nullptr;
    LinkHead* freeList = nullptr;
    int count = 0;
};
bool GetGetorPool(GetorPool& out);

// A private list head over a pool of `capacity` units for the chain an
// APP_QUE names (bufHead, bufTail, bufNum).
LinkHead RequestChainHead(const APP_QUE& request, int capacity);

// The request's SndBuf chain: a list head over the SndBuf pool and its units
// in order. False when it is not a chain of the pool (indexes out of range,
// a loop, Len outside 0..1024, a first unit without the 308-byte
// information).
bool SndBufChain(const APP_QUE& request, LinkHead& head, std::vector<int>& units);
// Gives a chain of the SndBuf pool back (ReleaseBuffer); 0 or -1, logged.
int ReleaseSndBufChain(const APP_QUE& request);

// The descriptors of one of the queue's lists, head first; false when the
// list leaves the queue's slice or loops.
bool DesList(const RcvQueue& q, const LinkHead& list, std::vector<int>& out);

// Results of FindInDesList besides a descriptor.
inline constexpr int kDesListEnd = -1;     // no descriptor stopped the walk
inline constexpr int kDesListBroken = -2;  // the list leaves the slice or loops

// Walks one of the queue's lists from its head in place, with nothing
// copied: the first descriptor d for which stop(d) is true. A loop shows as a
// list longer than the slice. The link onwards is read before stop runs, so
// stop may take d itself off the list.
template <class Stop>
int FindInDesList(const RcvQueue& q, const LinkHead& list, Stop&& stop) {
    int32_t d = list.Head;
    for (int steps = 0; d != kNoLink; ++steps) {
        if (d < 0 || d >= q.desCount || steps >= q.desCount) return kDesListBroken;
        const int32_t next = q.des[d].Next;
        if (stop(static_cast<int>(d))) return d;
        d = next;
    }
    return kDesListEnd;
}

// A ready message left the queue unread: its trigger program has one
// message less to be started for. 0, or -1 (logged) when the program table
// cannot be locked.
int ProgramMsgTaken(const RcvQueue& q);

// A message became ready: its trigger program and its waiting getters
// (NeedCheckMsgGetor set when one could not be served now). which names the
// step in the log line of a failure.
void OfferReadyMsg(RcvQueue& q, int d, const char* which);

// Moves a ready message to the queue's handed-out list for the login of
// slot (status 10, the login's process and time kept in the descriptor).
// 0, or -1 (logged) when it stays ready.
int HandOut(RcvQueue& q, int desIdx, int slot, int desFd);

// An event message's counter of its event type (0, 1, 2), null for others.
int32_t* EventCounter(RcvQueue& q, int32_t eventType);

// Results of CopyToRcvBuf.
inline constexpr int kCopyOk = 0;
inline constexpr int kCopyRead = -1;     // a unit could not be read
inline constexpr int kCopyNoSpace = -2;  // RcvBuf has too few free units
inline constexpr int kCopyBadMsg = -3;   // the message has no unit chain
inline constexpr int kCopyLock = -4;     // member 2 could not be taken

// Copies every unit of message d into a new chain of the RcvBuf pool (under
// member 2; nothing is taken when there are too few free units) and the
// message's information into *info.
int CopyToRcvBuf(const RcvQueue& q, int d, int dataFd, BufChain& chain, ZORMSG_INFO* info);
// Gives back the RcvBuf chain an answer names and clears its words.
int ReleaseRcvBufChain(APP_QUE& answer);
