// Reports of the send and receive queues (B, C, X, Y) and of the messages
// held in transactions (F).
#include <cstring>

#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/records/sndmsg_records.h"
#include "kernel/records/trans_records.h"
#include "supervise/agent_msghead.h"
#include "supervise/agent_report_parts.h"
#include "supervise/agent_reports.h"

namespace {

// The list numbers a station sends as Mode. Send and receive queues number their lists separately,
// so 0 means waiting for the one and receiving for the other.
constexpr int kListWaiting = 0;
constexpr int kListSending = 1;
constexpr int kListSuspended = 2;
constexpr int kListReceiving = 0;
constexpr int kListReady = 1;
// The side column of a transaction row: a put to a send queue, a put to a local receive queue, or
// a get from a receive queue.
constexpr int kSideSnd = 1;
constexpr int kSideLocalRcv = 0;
constexpr int kSideRcv = 2;

// Does no range check; slot must be from 0 up to TransSlots(), which also makes sure that the
// table exists.
const Trans_Info_Tbl* TransRowAt(int slot) {
    const MsgShmView& msg = View().Msg;
    return reinterpret_cast<const Trans_Info_Tbl*>(msg.TransInfo + static_cast<std::size_t>(slot) * kTransInfoSize);
}

// Gives 0 when there is no transaction table, so the loops over it simply do not run.
int TransSlots() { return View().Msg.TransInfo == nullptr ? 0 : View().Msg.Head->TransNum; }

// Messages of a queue that open transactions hold: puts to it, and for a
// receive queue also gets from it.
int HeldInTrans(int queIdx, bool sendSide) {
    // Scans the whole transaction table for each queue asked about. If a transaction has put 3
    // messages to receive queue 4 and got 2 from it, the result for that queue is 5, while send
    // queue 4 is not affected.
    int held = 0;
    for (int t = 0; t < TransSlots(); ++t) {
        const Trans_Info_Tbl& row = *TransRowAt(t);
        // A flag of 0 marks a slot that is not in use; its entries are skipped whatever they
        // contain.
        if (row.flag == 0) continue;
        // Send and receive queues both count from 0, so QueIndex alone does not tell them apart;
        // localflag has to match as well.
        for (const TransPutEntry& put : row.Put)
            if (put.QueIndex == queIdx && put.localflag == (sendSide ? kTransSndQue : kTransRcvQue))
                held += std::max(put.SndMsgLinkHead.Num, 0);
        if (!sendSide)
            for (const TransGetEntry& get : row.Get)
                if (get.RcvQIndex == queIdx) held += std::max(get.RcvMsgLinkHead.Num, 0);
    }
    return held;
}

// The lists of a send queue that make up list mode `mode`.
std::vector<const LinkHead*> SndLists(const SndQueue& q, int mode) {
    // The pointers lead into the queue's own priority table and are valid only as long as q is. An
    // unknown mode gives an empty result.
    std::vector<const LinkHead*> lists;
    for (int p = 0; p < q.prioCount; ++p) {
        const PriorityDes& pd = q.prio[p];
        if (mode == kListWaiting) lists.push_back(&pd.WaitingMsgs);
        // Messages waiting for a response are counted and listed as sending, so this mode takes
        // two lists from each priority.
        if (mode == kListSending) {
            lists.push_back(&pd.SndingMsgs);
            lists.push_back(&pd.WaitResMsgs);
        }
        if (mode == kListSuspended) lists.push_back(&pd.SuspendMsgs);
    }
    return lists;
}

// Adds the lists' own counters without walking them. A counter below 0 is taken as 0, so it cannot
// lower the sum: 2, -1 and 3 give 5.
int CountOf(const std::vector<const LinkHead*>& lists) {
    int n = 0;
    for (const LinkHead* l : lists) n += std::max(l->Num, 0);
    return n;
}

int SendProgress(const MsgDes& des) {
    const MsgShmView& msg = View().Msg;
    // A message without a valid entry in the send table has no progress to show and is reported as
    // 0.
    if (des.SndMsgIdx < 0 || des.SndMsgIdx >= msg.Head->SndMsgNum) return 0;
    const auto* entry = reinterpret_cast<const SndMsg*>(msg.SndMsg + static_cast<std::size_t>(des.SndMsgIdx) * kSndMsgSize);
    return Progress(entry->SndSeq, entry->BlkNum);
}

// Type, name, length, ids, and the log, compression and encryption flags of
// a message.
Row& AddMsgFields(Row& row, const MsgHead& h) {
    // Hands back the row it was given so that callers can go on adding; the Row must therefore be
    // a named object of the caller.
    return row.Add(h.Info.MsgType)
        .Add(Field(h.Info.MsgName))
        .Add(h.Info.MsgLen)
        .Add(MsgIdText(Field(h.Info.SrcNode), h.Info.MsgId))
        .Add(CorrIdText(h.Info.CorrMsgId))
        .Add(h.Info.LogFlag)
        .Add(h.Info.CompressFlag)
        .Add(h.Info.CryptFlag);
}

// The sending flag decides whether the last column is worked out: waiting and suspended messages
// show 0 without a look at the send table.
std::string SndDetailRow(const SndQueue& q, int d, const MsgHead& h, bool sending) {
    const MsgDes& des = q.des[d];
    Row row;
    return AddMsgFields(row, h)
        .Add(Field(q.rec->QueDestNode))
        .Add(Field(q.rec->QueRcvName))
        .Add(h.Info.PriorNo)
        .Add(h.Info.Expiry)
        .Add(RemainingExpiry(des.Expire, des.BegTime))
        .Add(sending ? SendProgress(des) : 0)
        .Take();
}

// A message on the ready list is complete and shows 100. One still being received shows how far
// its received sequence has come within its block count.
std::string RcvDetailRow(const RcvQueue& q, int d, const MsgHead& h, bool ready) {
    const MsgDes& des = q.des[d];
    Row row;
    return AddMsgFields(row, h)
        .Add(h.Info.PriorNo)
        .Add(h.Info.Expiry)
        .Add(RemainingExpiry(des.Expire, des.BegTime))
        .Add(ready ? 100 : Progress(des.Rcv.RcvSeq, des.BlkNum))
        .Take();
}

void SndDetails(const SndQueue& q, int mode, Report* out) {
    // Tested before the file is opened, so an unknown mode costs no open and logs nothing.
    if (mode < kListWaiting || mode > kListSuspended) return;
    const ListingFile file(q.disk, q.q->DataFile, "GetMsgInfoInSndQ", q.idx);
    // Goes through the priorities in table order, each list from its head, with one open file for
    // all of them. The caller must hold kSemSndQue.
    for (const LinkHead* list : SndLists(q, mode))
        for (const int d : SndDesList(q, *list)) {
            MsgHead head;
            if (ReadSndHead(q, d, file, &head)) out->Details.push_back(SndDetailRow(q, d, head, mode == kListSending));
        }
}

void RcvDetails(const RcvQueue& q, int mode, Report* out) {
    // Must come before the choice of list below, which takes anything other than kListReady as the
    // receiving list.
    if (mode != kListReceiving && mode != kListReady) return;
    const ListingFile file(q.disk, q.q->DataFile, "GetMsgInfoInRcvQ", q.idx);
    const LinkHead& list = mode == kListReady ? q.q->ReadyMsgsLinkHandle : q.q->RcvMsgsLinkHandle;
    for (const int d : RcvDesList(q, list)) {
        MsgHead head;
        if (ReadRcvHead(q, d, file, &head)) out->Details.push_back(RcvDetailRow(q, d, head, mode == kListReady));
    }
}

// One detail frame of F: an entry's message with the side and the queue.
std::string TransRow(int slot, int side, const MsgHead& h, const MsgDes& des, std::string_view sndName,
                     std::string_view destNode, std::string_view rcvName) {
    Row row;
    row.Add(slot).Add(side);
    return AddMsgFields(row, h)
        .Add(sndName)
        .Add(destNode)
        .Add(rcvName)
        .Add(h.Info.PriorNo)
        .Add(h.Info.Expiry)
        .Add(RemainingExpiry(des.Expire, des.BegTime))
        .Take();
}

// The messages of a put are linked through the descriptors of the queue they are meant for, so
// that queue has to be opened first to follow the links. If it cannot be, the entry gives no rows
// and the report goes on.
void TransEntryRows(int slot, const TransPutEntry& put, Report* out) {
    if (put.localflag == kTransSndQue) {
        SndQueue q;
        if (!GetSndQueue(put.QueIndex, q)) return;
        const ListingFile file(q.disk, q.q->DataFile, "GetMsgInfoInSndQ", q.idx);
        for (const int d : SndDesList(q, put.SndMsgLinkHead)) {
            MsgHead h;
            if (ReadSndHead(q, d, file, &h))
                out->Details.push_back(TransRow(slot, kSideSnd, h, q.des[d], Field(q.rec->QueSndName),
                                                Field(q.rec->QueDestNode), Field(q.rec->QueRcvName)));
        }
        return;
    }
    // Any localflag other than kTransSndQue is handled as a put to a receive queue. Such a row has
    // no send queue or destination node, so blanks keep those two columns in place.
    RcvQueue q;
    if (!GetRcvQueue(put.QueIndex, q)) return;
    const ListingFile file(q.disk, q.q->DataFile, "GetMsgInfoInRcvQ", q.idx);
    for (const int d : RcvDesList(q, put.SndMsgLinkHead)) {
        MsgHead h;
        if (ReadRcvHead(q, d, file, &h))
            out->Details.push_back(TransRow(slot, kSideLocalRcv, h, q.des[d], " ", " ", Field(q.rec->QueRcvName)));
    }
}

void TransGetRows(int slot, const TransGetEntry& get, Report* out) {
    RcvQueue q;
    // The index is tested first, so an entry that names no queue is passed over without trying to
    // open one.
    if (get.RcvQIndex < 0 || !GetRcvQueue(get.RcvQIndex, q)) return;
    const ListingFile file(q.disk, q.q->DataFile, "GetMsgInfoInRcvQ", q.idx);
    for (const int d : RcvDesList(q, get.RcvMsgLinkHead)) {
        MsgHead h;
        if (ReadRcvHead(q, d, file, &h))
            out->Details.push_back(TransRow(slot, kSideRcv, h, q.des[d], " ", " ", Field(q.rec->QueRcvName)));
    }
}

// A queue's name, then the high-water count and the count of its free
// messages and of its free units.
template <std::size_t N>
std::string DesCountsRow(const char (&name)[N], const LinkHead& freeMsgs, const LinkHead& freeUnits) {
    // The name comes as a reference to its array, so Field still knows the size and can stop at
    // the end of a name that fills it.
    return Row().Add(Field(name)).Add(freeMsgs.Max).Add(freeMsgs.Num).Add(freeUnits.Max).Add(freeUnits.Num).Take();
}

}  // namespace

bool SndQueReport(const ReportArgs& args, Report* out) {
    // Counts and details are taken under the same hold of the lock, so that they describe the same
    // state of the queues.
    SemHold lock(kSemSndQue);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    for (int s = 0; s < View().Msg.Head->SndQueNum; ++s) {
        SndQueue q;
        if (!GetSndQueue(s, q)) continue;
        // Each count covers all priorities: 2, 0 and 1 waiting messages in three priorities are
        // shown as 3. Messages held by open transactions have a column of their own.
        out->Rows += Row()
                         .Add(Field(q.rec->QueSndName))
                         .Add(CountOf(SndLists(q, kListWaiting)))
                         .Add(CountOf(SndLists(q, kListSending)))
                         .Add(CountOf(SndLists(q, kListSuspended)))
                         .Add(HeldInTrans(s, true))
                         .Take();
        // Index is the row of the send queue itself; receive queues and publish/subscribe queues
        // are chosen by their position in a list instead.
        if (args.WantsDetails() && args.Index == s) SndDetails(q, args.Mode, out);
    }
    return true;
}

bool RcvQueReport(const ReportArgs& args, Report* out) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    const std::vector<int> rows = ListedRcvRows();
    // k is the position a station counts by and rows[k] the queue's real row. If ListedRcvRows
    // gives {0, 2, 3}, Index 1 asks for row 2. HeldInTrans needs the real row, because
    // transactions store that one.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        RcvQueue q;
        if (!GetRcvQueue(rows[k], q)) continue;
        out->Rows += Row()
                         .Add(Field(q.rec->QueRcvName))
                         .Add(std::max(q.q->RcvMsgsLinkHandle.Num, 0))
                         .Add(std::max(q.q->ReadyMsgsLinkHandle.Num, 0))
                         .Add(HeldInTrans(rows[k], false))
                         .Take();
        if (args.WantsDetails() && args.Index == static_cast<int>(k)) RcvDetails(q, args.Mode, out);
    }
    return true;
}

bool SndQueDesReport(Report* out) {
    SemHold lock(kSemSndQue);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    // Reads the shared tables directly instead of opening each queue, so no row is skipped and no
    // data file is touched.
    const MsgShmView& msg = View().Msg;
    for (int s = 0; s < msg.Head->SndQueNum; ++s)
        out->Rows += DesCountsRow(msg.SendQueue[s].QueSndName, msg.SndQ[s].FreeMsgLinkHead, msg.SndQ[s].FreeFileIdxLinkHead);
    return true;
}

bool RcvQueDesReport(Report* out) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    const MsgShmView& msg = View().Msg;
    // Every receive queue, the event and publish/subscribe queues included.
    for (int r = 0; r < msg.Head->RcvQueNum; ++r)
        out->Rows += DesCountsRow(msg.RecvQueue[r].QueRcvName, msg.RcvQTbl[r].FreeMsgsLinkHandle,
                                  msg.RcvQTbl[r].FreeDataUnitsLinkHandle);
    return true;
}

bool TransReport(Report* out) {
    // This report fills only Details and never Rows, so the summary is switched off, and that
    // before the first point where it can fail.
    out->WithSummary = false;
    // Member 4 before member 3: the one nesting order of the node.
    SemHold rcvLock(kSemRcvQue);
    if (!rcvLock.HeldOrLog("send_TransMsgInfo")) return false;
    // Both locks are needed because one transaction can hold messages of send and receive queues.
    // If this one fails, rcvLock is released on return.
    SemHold sndLock(kSemSndQue);
    if (!sndLock.HeldOrLog("send_TransMsgInfo")) return false;
    // t goes into each row as the slot number, so the messages of one transaction can be told from
    // those of another.
    for (int t = 0; t < TransSlots(); ++t) {
        const Trans_Info_Tbl& row = *TransRowAt(t);
        if (row.flag == 0) continue;
        // Entries without messages are dropped here, before TransEntryRows would open a queue and
        // its data file for nothing.
        for (const TransPutEntry& put : row.Put)
            if (put.SndMsgLinkHead.Num > 0) TransEntryRows(t, put, out);
        for (const TransGetEntry& get : row.Get)
            if (get.RcvMsgLinkHead.Num > 0) TransGetRows(t, get, out);
    }
    return true;
}
