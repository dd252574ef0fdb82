/*
 * Turns the shared tables of a receive queue into a bounds-checked view and moves messages in and
 * out through it. GetRcvQueue has to succeed first, because the queue operations index through the
 * slices it sets. A new message needs a descriptor from TakeFreeDes and units from TakeUnits, and
 * StampRcvMsg writes its words; MsgUnitList, ReadQueUnits and CopyToRcvBuf bring the stored units
 * back out. The remaining functions find registration, transaction and getter rows and handle the
 * send and receive buffer chains.
 */
#include "kernel/rcvq/rcvq_queue.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "node/lent_vector.h"
#include "node/list_runs.h"
#include "node/log.h"
#include "node/unit_order.h"

namespace {

bool Refuse(int rcvQIdx, const char* what) {
    ErrHere(3);
    WriteSysLog("RcvQ[%d]: %s does not fit the message segment.", rcvQIdx, what);
    return false;
}

}  // namespace

// The 64-bit parameters keep the sum of two 32-bit table words from overflowing. With a table of
// 100 rows, first 90 and count 10 fit, while first 91 and count 10 do not.
bool SliceFits(int64_t first, int64_t count, int64_t tableSize) {
    return first >= 0 && count >= 0 && first + count <= tableSize;
}

// Only the limit and the record geometry are checked. Head, Tail and Num may still be wrong, so
// code that follows the links has to check the indexes itself.
bool GoodListHead(const LinkHead& head, int maxRecords, int size, int link) {
    return head.Limit >= 0 && head.Limit <= maxRecords && head.Size == size && head.Ptr == link;
}

void* RcvQueue::UnitBase() const {
    return disk ? static_cast<void*>(heads) : static_cast<void*>(units);
}

bool GetRcvQueue(int rcvQIdx, RcvQueue& out) {
    // Later refusals can leave some of these fields filled in, so the view must not be used after
    // a false return.
    out = RcvQueue{};
    const ProcessView& view = View();
    const MsgShmView& msg = view.Msg;
    if (msg.Head == nullptr || msg.RcvQTbl == nullptr || msg.RecvQueue == nullptr ||
        msg.RcvMsgDes == nullptr || rcvQIdx < 0 || rcvQIdx >= msg.Head->RcvQueNum)
        return Refuse(rcvQIdx, "the queue index");
    RcvQ& q = msg.RcvQTbl[rcvQIdx];
    const RecvQueueRecord& rec = msg.RecvQueue[rcvQIdx];
    if (!SliceFits(q.MsgDesPtr, rec.QueRecordNum, msg.Head->RcvMsgDesNum))
        return Refuse(rcvQIdx, "the descriptor slice");
    out.idx = rcvQIdx;
    out.q = &q;
    out.rec = &rec;
    out.des = msg.RcvMsgDes + q.MsgDesPtr;
    out.desCount = rec.QueRecordNum;
    out.disk = rec.QueSaveMode == kSaveDisk;
    out.unitCount = rec.QueSpaceSize;
    // DataUnitPtr indexes a different table for each save mode: unit heads for a Disk queue, whole
    // data units in memory otherwise. Only the matching pointer is set; the other stays null.
    if (out.disk) {
        if (msg.RcvFileUnitHead == nullptr ||
            !SliceFits(q.DataUnitPtr, rec.QueSpaceSize, msg.Head->RcvUnitHeadNum))
            return Refuse(rcvQIdx, "the unit-head slice");
        out.heads = reinterpret_cast<DataFileUnitHead*>(msg.RcvFileUnitHead) + q.DataUnitPtr;
    } else {
        if (msg.DataUnitTbl == nullptr || !SliceFits(q.DataUnitPtr, rec.QueSpaceSize, msg.Head->DataUnitNum))
            return Refuse(rcvQIdx, "the data-unit slice");
        out.units = msg.DataUnitTbl + q.DataUnitPtr;
    }
    // Waiting getters are records of a pool shared by the queues, so that list is bounded by the
    // number of registration slots and not by the queue's own slice.
    const int getors = SlotCount();
    if (!GoodListHead(q.RcvMsgsLinkHandle, out.desCount, kMsgDesSize, 0) ||
        !GoodListHead(q.ReadyMsgsLinkHandle, out.desCount, kMsgDesSize, 0) ||
        !GoodListHead(q.HandedOutLinkHandle, out.desCount, kMsgDesSize, 0) ||
        !GoodListHead(q.FreeMsgsLinkHandle, out.desCount, kMsgDesSize, 0) ||
        !GoodListHead(q.FreeDataUnitsLinkHandle, out.unitCount, out.UnitSize(), out.UnitLink()) ||
        !GoodListHead(q.ZorMsgGetorHandle, getors, kZorMsgGetorSize, 0))
        return Refuse(rcvQIdx, "a list head");
    return true;
}

int TakeFreeDes(RcvQueue& q) {
    const int i = SingleLinkRemoveHead(q.des, &q.q->FreeMsgsLinkHandle);
    if (i < 0) {
        ErrHere(2);
        WriteSysLog("no space in [%s] RcvMsgDes", q.rec->QueRcvName);
        return -1;
    }
    MsgDes& des = q.des[i];
    std::memset(&des, 0, sizeof des);
    // After the memset a link of 0 would name descriptor 0, and 0 is also a valid file number, so
    // these words need their own empty values.
    des.Prev = des.Next = kNoLink;
    des.RcvMsgIdPrev = des.RcvMsgIdNext = kNoLink;
    des.FileFp = -1;
    des.TxId = -1;
    LinkHeadInit(&des.UnitsLinkHandle, q.unitCount, q.UnitSize(), q.UnitLink());
    return i;
}

// For a list 3, 7, putting 5 behind 3 gives 3, 5, 7; putting it behind 7 makes 5 the new tail.
// Descriptor i must be on no list, since its old links are overwritten.
void InsertDesAfter(std::span<MsgDes> des, LinkHead& list, int prev, int i) {
    const auto valid = [&](int d) { return d >= 0 && static_cast<std::size_t>(d) < des.size(); };
    if (!valid(prev)) {
        DoubleLinkAddToHead(des.data(), &list, i);
        return;
    }
    const int next = des[prev].Next;
    des[i].Prev = prev;
    des[i].Next = next;
    des[prev].Next = i;
    if (valid(next)) {
        des[next].Prev = i;
    } else {
        list.Tail = i;
    }
    if (++list.Num > list.Max) list.Max = list.Num;
}

int FreeDes(RcvQueue& q, int desIdx, int desFd) {
    if (!q.ValidDes(desIdx)) return -1;
    return FreeMsgDes(desFd, &q.q->FreeMsgsLinkHandle, q.des, desIdx);
}

// The Log word carries to FreeMsgDes whether the descriptor has a file record to clear. It is set
// from written, whatever the failed store had left there.
int FreeTakenDes(int desFd, LinkHead* freeList, MsgDes* table, int desIdx, bool written) {
    MsgDes& des = table[desIdx];
    des.Log = written ? 1 : 0;
    if (FreeMsgDes(desFd, freeList, table, desIdx) == 0) return 0;
    ErrHere(kErrFileWrite);
    WriteSysLog("record %d of a queue's descriptor file not cleared, MsgName = [%s].", desIdx, des.MsgName);
    // The second try passes Log 0 and no file, so that a file error does not cost the queue a
    // descriptor in memory.
    des.Log = 0;
    return FreeMsgDes(-1, freeList, table, desIdx);
}

bool TakeUnits(RcvQueue& q, MsgDes& des, int n) {
    LinkHead& free = q.q->FreeDataUnitsLinkHandle;
    if (n < 0 || LinkHeadGetNum(&free) < n) return false;
    // One run, taken whole or not at all: a free count that lies leaves
    // both lists as they were.
    int32_t u = q.disk ? TakeFileUnits(q.heads, free, n, des.UnitsLinkHandle)
                       : TakeRun(q.UnitBase(), free, n, des.UnitsLinkHandle);
    // Taking no units is a success, so a negative index counts as failure only when n is above 0.
    if (u < 0 && n > 0) return false;
    for (int k = 0; k < n; ++k, u = q.UnitNext(u)) q.UnitLen(u) = 0;
    return true;
}

namespace {

// The message's unit list with the queue's geometry, whatever the shared
// head says.
LinkHead& OwnUnitList(const RcvQueue& q, MsgDes& des) {
    LinkHead& units = des.UnitsLinkHandle;
    // Num, Head and Tail stay as stored; only the three geometry words are replaced before the
    // list is handed on for release.
    units.Limit = q.unitCount;
    units.Size = q.UnitSize();
    units.Ptr = q.UnitLink();
    return units;
}

}  // namespace

int ReturnFreedMsgUnits(RcvQueue& q, int desIdx) {
    if (!q.ValidDes(desIdx)) return -1;
    // A Buff queue has no unit file to spare, so the ordinary release serves here as well.
    if (!q.disk) return ReleaseUnits(q, desIdx, -1);
    if (OwnUnitList(q, q.des[desIdx]).Num == 0) return 0;
    return ReturnMsgUnitHeads(q.des, desIdx, q.heads, &q.q->FreeDataUnitsLinkHandle);
}

int ReleaseUnits(RcvQueue& q, int desIdx, int dataFd) {
    if (!q.ValidDes(desIdx)) return -1;
    MsgDes& des = q.des[desIdx];
    if (OwnUnitList(q, des).Num == 0) return 0;
    if (q.disk) {
        // FreeMsgUnits picks the path by the descriptor's Log word.
        const int32_t log = des.Log;
        // The choice must follow the queue and not the message: a message with Log 0 in a Disk
        // queue still has file units to return. The saved value goes back afterwards, so the
        // descriptor keeps its own mark.
        des.Log = 1;
        const int result = FreeMsgUnits(q.des, desIdx, dataFd, q.heads, &q.q->FreeDataUnitsLinkHandle,
                                        nullptr, nullptr);
        des.Log = log;
        return result;
    }
    const int32_t log = des.Log;
    // The reverse of the Disk case: even a message with Log 1 is released through the units in
    // memory, with no file and no unit heads.
    des.Log = 0;
    const int result =
        FreeMsgUnits(q.des, desIdx, -1, nullptr, nullptr, q.units, &q.q->FreeDataUnitsLinkHandle);
    des.Log = log;
    return result;
}

bool MsgUnitList(const RcvQueue& q, const MsgDes& des, std::vector<int>& out) {
    out.clear();
    const int n = des.UnitsLinkHandle.Num;
    if (n < 0 || n > q.unitCount) return false;
    // Marks of the units met, kept by the thread and cleared again after the
    // walk: the cost follows the message, not the queue's size.
    thread_local std::vector<bool> seen;
    // The marks only grow, up to the largest queue this thread has met, and are all false between
    // calls.
    if (seen.size() < static_cast<size_t>(q.unitCount)) seen.resize(static_cast<size_t>(q.unitCount), false);
    bool chain = true;
    int32_t u = des.UnitsLinkHandle.Head;
    for (int k = 0; k < n; ++k) {
        // A unit met twice means a loop: with Num 3 and links 4, 9, 4 the third step stops here.
        // The walk takes exactly Num steps and does not look at what the last unit links to.
        if (u < 0 || u >= q.unitCount || seen[static_cast<size_t>(u)]) {
            chain = false;
            break;
        }
        seen[static_cast<size_t>(u)] = true;
        out.push_back(u);
        u = q.UnitNext(u);
    }
    // This has to run for a broken chain too, and before out is emptied, because out is the only
    // record of which marks were set. A mark left behind would make a later good chain look like a
    // loop.
    for (const int met : out) seen[static_cast<size_t>(met)] = false;
    if (!chain) out.clear();
    return chain;
}

bool ReadQueUnit(const RcvQueue& q, int unit, int dataFd, DataUnit& out) {
    if (unit < 0 || unit >= q.unitCount) return false;
    if (q.disk) {
        // Unit k lies at k times kDataUnitSize in the data file, so a unit's index in the slice is
        // also its place in the file.
        if (ReadAt(dataFd, &out, sizeof out, static_cast<int64_t>(unit) * kDataUnitSize) != 0)
            return false;
        // The Len read from the file is replaced by the one in the unit head, which is the word
        // TakeUnits resets.
        out.Len = q.heads[unit].Len;
    } else {
        out = q.units[unit];
    }
    out.Len = std::clamp(out.Len, 0, kUnitDataSize);
    return true;
}

bool ReadQueUnits(const RcvQueue& q, std::span<const int> order, int dataFd, std::span<DataUnit> out) {
    if (out.size() < order.size()) return false;
    return ReadQueUnits(q, order, dataFd, [out](size_t k) -> DataUnit& { return out[k]; });
}

bool ReadQueUnits(const RcvQueue& q, std::span<const int> order, int dataFd, const UnitTarget& into) {
    // The max keeps a negative unit count from turning into a huge size in the cast.
    if (q.disk) return ReadUnitsInto(dataFd, order, {q.heads, static_cast<size_t>(std::max(q.unitCount, 0))}, into);
    // Stops at the first unit that cannot be read; the targets before it have already been
    // written.
    for (size_t k = 0; k < order.size(); ++k)
        if (!ReadQueUnit(q, order[k], dataFd, into(k))) return false;
    return true;
}

void CopyInfoWords(MsgDes& des, const ZORMSG_INFO& info) {
    des.MsgId = info.MsgId;
    des.CorrMsgId = info.CorrMsgId;
    CopyField(des.SrcNode, info.SrcNode);
    des.RemoveFlag = info.RemoveFileFlag;
    des.BigPktFlag = info.BigPktFlag;
    des.FuncFlag = info.FuncFlag;
    des.Expire = info.Expiry;
    CopyField(des.MsgName, info.MsgName);
    des.ReportType = info.ReportType;
    CopyField(des.ReportQName, info.ReportQName);
}

// BegTime and BegSeq together order the stores of a queue within a second: three stores in second
// 100 get (100,0), (100,1) and (100,2), and the next one in second 101 gets (101,0). Any change of
// the clock restarts the count, a step backwards included.
void StampStore(int32_t& lastSec, int32_t& count, MsgDes& des) {
    const auto now = static_cast<int32_t>(std::time(nullptr));
    if (now != lastSec) {
        lastSec = now;
        count = 0;
    }
    des.BegTime = now;
    des.BegSeq = count++;
}

void StampRcvMsg(RcvQueue& q, int d, const ZORMSG_INFO& info) {
    // Both words are saved before StampStore changes them, because the hook is given the values
    // from before this store. It runs last, when the descriptor's words are complete.
    const int32_t lastSec = q.q->LastStoreSec;
    const int32_t count = q.q->StoreCount;
    StampStore(q.q->LastStoreSec, q.q->StoreCount, q.des[d]);
    CopyInfoWords(q.des[d], info);
    if (const auto stored = GetRcvqHooks().MsgStored) stored(q.idx, d, lastSec, count);
}

// ---------------------------------------------------------------------------

int SlotCount() {
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr) return 0;
    // Each count is raised to 0 on its own, so a negative one cannot eat into the other: 40 and -1
    // give 40 slots.
    return std::max(0, api.Head->ProcessNum) + std::max(0, api.Head->ZcliProcNum);
}

PrgRgsRow* RgsRow(int slot) {
    const ApiShmView& api = View().Api;
    if (api.AllPrgRgs == nullptr || slot < 0 || slot >= SlotCount()) return nullptr;
    return api.AllPrgRgs + slot;
}

Trans_Info_Tbl* TransRow(int slot) {
    const MsgShmView& msg = View().Msg;
    // Transaction rows have their own bound, TransNum; a slot valid for RgsRow may be out of range
    // here.
    if (msg.Head == nullptr || msg.TransInfo == nullptr || slot < 0 || slot >= msg.Head->TransNum)
        return nullptr;
    return reinterpret_cast<Trans_Info_Tbl*>(msg.TransInfo) + slot;
}

// Queue and localflag together form the key, so one queue used with two localflag values takes two
// entries. The search ends at the first entry with QueIndex -1 and claims it, so entries fill from
// the front.
int ClaimTransPut(Trans_Info_Tbl& row, int queIdx, int32_t localflag, int capacity) {
    for (int e = 0; e < kTransPutEntries; ++e) {
        TransPutEntry& entry = row.Put[e];
        if (entry.QueIndex == queIdx && entry.localflag == localflag) return e;
        if (entry.QueIndex == -1) {
            entry.QueIndex = queIdx;
            entry.localflag = localflag;
            LinkHeadInit(&entry.SndMsgLinkHead, capacity, kMsgDesSize, 0);
            return e;
        }
    }
    return -1;
}

int ClaimTransGet(Trans_Info_Tbl& row, int rcvQIdx, int capacity) {
    for (int e = 0; e < kTransGetEntries; ++e) {
        TransGetEntry& entry = row.Get[e];
        // Here the queue index alone is the key. An entry found again keeps its list; only a newly
        // claimed one gets an empty list.
        if (entry.RcvQIndex == rcvQIdx) return e;
        if (entry.RcvQIndex == -1) {
            entry.RcvQIndex = rcvQIdx;
            LinkHeadInit(&entry.RcvMsgLinkHead, capacity, kMsgDesSize, 0);
            return e;
        }
    }
    return -1;
}

bool GetGetorPool(GetorPool& out) {
    const ApiShmView& api = View().Api;
    out = GetorPool{};
    const int count = SlotCount();
    if (api.ZorMsgGetor == nullptr || api.FreeGetor == nullptr) return false;
    const LinkHead& free = *api.FreeGetor;
    // The shared head must describe getter records linked at offset 0 and hold no more than there
    // are slots. On failure out stays empty, as it is filled only after this check.
    if (free.Limit < 0 || free.Limit > count || free.Size != kZorMsgGetorSize || free.Ptr != 0)
        return false;
    out.getors = reinterpret_cast<ZorMsgGetor*>(api.ZorMsgGetor);
    out.freeList = api.FreeGetor;
    out.count = count;
    return true;
}

bool SndBufChain(const APP_QUE& request, LinkHead& head, std::vector<int>& units) {
    units.clear();
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.SndBuf == nullptr) return false;
    const int pool = api.Head->SendBufferNum;
    // The head is built before the chain is checked, so it holds the request's words even when the
    // result is false.
    head = RequestChainHead(request, pool);
    return CheckMessageChain(api.SndBuf, pool, {request.bufHead, request.bufTail, request.bufNum},
                             kZorMsgInfoSize, units);
}

// The three chain words are copied unchecked. Releases work on this private head, so the words in
// the APP_QUE itself are not altered by them.
LinkHead RequestChainHead(const APP_QUE& request, int capacity) {
    LinkHead head{};
    LinkHeadInit(&head, capacity, kDataUnitSize, kDataUnitLinkOffset);
    head.Head = request.bufHead;
    head.Tail = request.bufTail;
    head.Num = request.bufNum;
    return head;
}

int ReleaseSndBufChain(const APP_QUE& request) {
    const ApiShmView& api = View().Api;
    LinkHead chain = RequestChainHead(request, api.Head ? api.Head->SendBufferNum : 0);
    return ReleaseBuffer(api.SndBuf, &chain, api.FreeSndBuf);
}

// The walk goes by the links alone and ignores the list's Num. On a false return, out still holds
// the descriptors met before the break.
bool DesList(const RcvQueue& q, const LinkHead& list, std::vector<int>& out) {
    out.clear();
    std::vector<bool> seen(static_cast<size_t>(q.desCount), false);
    int32_t i = list.Head;
    while (i != kNoLink) {
        if (i < 0 || i >= q.desCount || seen[static_cast<size_t>(i)]) return false;
        seen[static_cast<size_t>(i)] = true;
        out.push_back(i);
        i = q.des[i].Next;
    }
    return true;
}

int32_t* EventCounter(RcvQueue& q, int32_t eventType) {
    switch (eventType) {
        case 0: return &q.q->NumOfMsgEvent;
        case 1: return &q.q->NumOfNetEvent;
        case 2: return &q.q->NumOfPrgEvent;
        default: return nullptr;
    }
}

int CopyToRcvBuf(const RcvQueue& q, int d, int dataFd, BufChain& chain, ZORMSG_INFO* info) {
    LentVector<int> order;
    if (!MsgUnitList(q, q.des[d], *order) || order->empty()) return kCopyBadMsg;
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.RcvBuf == nullptr || api.FreeRcvBuf == nullptr) return kCopyBadMsg;
    // The free list's limit bounds the indexes used below, so it must not reach past the units the
    // segment really has.
    if (api.FreeRcvBuf->Limit > api.Head->RecvBufferNum) return kCopyNoSpace;
    const BufPool pool = ProcessBufPool(kRcvBufPool);
    BufChain taken;
    if (const int took = TakeChain(pool, static_cast<int>(order->size()), taken); took != 0)
        return took == -1 ? kCopyLock : kCopyNoSpace;
    // The units are this copy's alone now: the message is read straight into
    // them, outside the pool's member (it is not held across file reads).
    LentVector<int> units;
    // The loop ends by the number of units needed, not by an end link, and each index is checked
    // before its unit is touched.
    for (int32_t u = taken.head; units->size() < order->size(); u = api.RcvBuf[u].Next) {
        if (u < 0 || u >= api.FreeRcvBuf->Limit) {
            // The pool was written over: the release gives back what it can
            // still walk, or logs the chain it cannot.
            ReleaseChain(pool, taken);
            return kCopyBadMsg;
        }
        units->push_back(u);
    }
    const bool read = ReadQueUnits(q, *order, dataFd, [&](size_t k) -> DataUnit& { return api.RcvBuf[(*units)[k]]; });
    // A unit read whole brought the file's link words: the chain's go back.
    const size_t n = units->size();
    // For units 7, 2, 9, unit 2 gets Prev 7 and Next 9. This comes before the check of read
    // because ReleaseChain needs these links after a failed read as well.
    for (size_t k = 0; k < n; ++k) {
        DataUnit& unit = api.RcvBuf[(*units)[k]];
        unit.Prev = k > 0 ? (*units)[k - 1] : kNoLink;
        unit.Next = k + 1 < n ? (*units)[k + 1] : kNoLink;
    }
    if (!read) {
        ReleaseChain(pool, taken);
        return kCopyRead;
    }
    if (info != nullptr) std::memcpy(info, api.RcvBuf[taken.head].data, kZorMsgInfoSize);
    // The caller's chain is set only on success; on every failure it is left as it was.
    chain = taken;
    return kCopyOk;
}

int ReleaseRcvBufChain(APP_QUE& answer) {
    const ApiShmView& api = View().Api;
    LinkHead chain = RequestChainHead(answer, api.FreeRcvBuf ? api.FreeRcvBuf->Limit : 0);
    const int result = ReleaseBuffer(api.RcvBuf, &chain, api.FreeRcvBuf);
    // The words are cleared even when the release fails, so a second call with the same answer
    // does not name the chain again.
    answer.bufHead = answer.bufTail = kNoLink;
    answer.bufNum = 0;
    return result;
}

int ProgramMsgTaken(const RcvQueue& q) {
    if (q.rec->QuePrgNo < 0) return 0;
    const int row = GetPrgIdx(q.rec->QuePrgNo);
    if (row < 0) return 0;
    // The program tables come after the receive queues in the lock order, so this member may be
    // taken while the caller holds member 4. It is given back on return.
    SemHold tables(kSemPrgTbl);
    if (!tables.held()) {
        ErrHere(kErrSemLock);
        WriteSysLog("SemP error, semid=%d", tables.set());
        return -1;
    }
    RcvMsgDecTxNum(row);
    return 0;
}
