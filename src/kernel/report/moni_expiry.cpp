// The expiry monitor: per tick, the messages whose deadline has come leave
// their queues with their reports (the others are not looked at), and each
// receive queue's waiting getters are offered ready messages again and aged.
#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/snd_slot.h"
#include "kernel/process/zord.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/expiry_deadlines.h"
#include "kernel/report/report.h"
#include "kernel/report/reported_ends.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kWarnExpired = 5;

struct Expired {
    int prior;
    int desIdx;
};

using DueList = std::vector<std::pair<ExpirySlot, ExpiryEntry>>;

// The slot in flight of a priority that carries the descriptor; -1 when none.
int SlotOfDes(int winIdx, int priorIdx, int desIdx) {
    const PriorityCtl* prior = PriorityCtlRow(winIdx, priorIdx);
    int found = -1;
    if (prior == nullptr) return found;
    ForEachInFlight(winIdx, *prior, [&](int s, const SndMsg& slot) {
        if (slot.MsgIndexInSndQ != desIdx) return true;
        found = s;
        return false;
    });
    return found;
}

const ReportCode& SndExpiryCode(const MsgDes& des) {
    if (des.Status != kMsgSending) return kRptWaitSndTimeOut;
    return des.Snd.SentAllFlag != 0 ? kRptWaitAckTimeOut : kRptSndingTimeOut;
}

bool OnAgedList(QueSide side, const MsgDes& des) {
    if (side == QueSide::Rcv) return des.Status == kMsgReceiving || des.Status == kMsgReady;
    return des.Status == kMsgWaiting || des.Status == kMsgSending || des.Status == kMsgWaitRes;
}

void ExpireSndMsg(SndQueue& q, const Expired& e, std::int32_t now) {
    MsgDes& des = q.des[e.desIdx];
    const int slot = des.Status == kMsgWaiting ? -1 : SlotOfDes(q.idx, e.prior, e.desIdx);
    const SndMsg* row = slot >= 0 ? SndMsgRow(q.idx, slot) : nullptr;
    LogHere('W', kWarnExpired);
    WriteSysLog("MoniSndMsgDes find msg expire,SndQIdx = %d, Dest = [%s], PriorityIdx = %d, MsgDesIdx = %d, "
                "Expire = %d, Status = %d, MsgReqTime = %d, MsgReqId = %d, MsgId = <%d,%d,%d>, MsgName = [%s].",
                q.idx, q.rec->QueDestNode, e.prior, e.desIdx, RemainingLife(des.Expire, des.BegTime, now), des.Status, des.MsgReqTime, des.MsgReqId,
                des.MsgId.time, des.MsgId.id, des.MsgId.rgsLoc, des.MsgName);
    // A message whose final report was raised already (by an expiry or a send
    // slot) while its end could not be stored is only dropped again.
    const QueuedMsg msg{QueSide::Snd, q.idx, e.desIdx, des.MsgId};
    if (!FinalReportRaised(msg)) {
        ZorReport report;
        FillReport(&report, SndExpiryCode(des));
        report.Flag = kReportInSndQ;
        report.DataFlag = 1;
        report.SndQIdx = q.idx;
        report.MsgDesIdx = e.desIdx;
        PutZorReport(&report);
    }

    if (des.Status == kMsgSending && row != nullptr) {
        EndAfterFinalReport(msg, [&] { return GiveUpInFlight(q.idx, e.prior, slot); });
        return;
    }
    // A drop that failed leaves the message where it was: the next tick
    // tries again.
    const bool dropped =
        EndAfterFinalReport(msg, [&] { return EndSending(q.idx, e.prior, e.desIdx, kSndGivenUp, 0) == 0; });
    if (!dropped && OnAgedList(QueSide::Snd, des)) Deadlines().Track({QueSide::Snd, q.idx, e.desIdx}, des);
    if (slot >= 0) FreeSndMsgSlot(q.idx, e.prior, slot);
}

void ExpireRcvMsg(RcvQueue& q, int d) {
    const MsgDes& des = q.des[d];
    LogHere('W', kWarnExpired);
    WriteSysLog("MoniRcvMsgDes find msg expire,RcvQIdx = %d, RcvQName = [%s], MsgDesIdx = %d, Status = %d, "
                "MsgId =<%d,%d,%d>, MsgReqTime = %d, MsgReqId = %d, MsgName = [%s].",
                q.idx, q.rec->QueRcvName, d, des.Status, des.MsgId.time, des.MsgId.id, des.MsgId.rgsLoc,
                des.MsgReqTime, des.MsgReqId, des.MsgName);
    const QueuedMsg msg{QueSide::Rcv, q.idx, d, des.MsgId};
    if (!FinalReportRaised(msg)) {
        const bool ready = des.Status == kMsgReady;
        const char* local = View().Krnl.Ctrl->Sys.LocalNodeName;
        ZorReport report;
        FillReport(&report, ready ? kRptWaitDealTimeOut : kRptRcvTimeOut);
        report.Flag = std::strncmp(des.SrcNode, local, sizeof des.SrcNode) == 0 ? kReportLocalSrc : kReportRemoteSrc;
        report.DataFlag = ready ? 1 : 0;
        report.RcvQIdx = q.idx;
        report.MsgDesIdx = d;
        PutZorReport(&report);
    }
    const bool dropped = EndAfterFinalReport(msg, [&] { return EndRcving(q.idx, d, -1, kEndDrop, 0) == 0; });
    if (!dropped && OnAgedList(QueSide::Rcv, des)) Deadlines().Track({QueSide::Rcv, q.idx, d}, des);
}

// Tracks the messages of a queue's slice that the deadlines do not know yet:
// those reloaded at start, or stored by another process.
void LookOver(QueSide side, int queue, const MsgDes* des, int desCount) {
    ExpiryDeadlines& deadlines = Deadlines();
    for (int d = 0; d < desCount; ++d) {
        const ExpirySlot slot{side, queue, d};
        if (des[d].Status != kMsgFree && des[d].Expire >= 0 && !deadlines.Tracks(slot, des[d]))
            deadlines.Track(slot, des[d]);
    }
}

// The due messages of a queue that are still there and out of life, in the
// order of the queue's lists (priority, list, store order). One still held
// elsewhere (in a transaction) is checked again at the next tick; one whose
// deadline moved is tracked anew.
std::vector<Expired> OutOfLife(QueSide side, int queue, MsgDes* des, int desCount, const DueList& due,
                               std::int32_t now) {
    std::vector<Expired> out;
    for (const auto& [slot, entry] : due) {
        if (slot.queue != queue || slot.des < 0 || slot.des >= desCount) continue;
        const MsgDes& d = des[slot.des];
        if (!entry.Names(d)) continue;
        if (ExpiryDeadline(d.Expire, d.BegTime) > now || !OnAgedList(side, d) || d.Expire < 0) {
            Deadlines().Track(slot, d);
            continue;
        }
        out.push_back({side == QueSide::Snd ? d.prior : 0, slot.des});
    }
    std::sort(out.begin(), out.end(), [des](const Expired& a, const Expired& b) {
        const MsgDes& x = des[a.desIdx];
        const MsgDes& y = des[b.desIdx];
        return std::tie(a.prior, x.Status, x.BegTime, x.BegSeq) < std::tie(b.prior, y.Status, y.BegTime, y.BegSeq);
    });
    return out;
}

bool HasQueue(const DueList& due, int queue) {
    return std::any_of(due.begin(), due.end(), [queue](const auto& item) { return item.first.queue == queue; });
}

void MoniSndQues(int sndQueNum, const DueList& due, std::int32_t now) {
    for (int s = 0; s < sndQueNum; ++s) {
        SndQueue q;
        if (!HasQueue(due, s) || !GetSndQueue(s, q)) continue;
        for (const Expired& e : OutOfLife(QueSide::Snd, s, q.des, q.desCount, due, now)) ExpireSndMsg(q, e, now);
    }
}

void MoniRcvQue(int rcvQIdx, const DueList& due, std::int32_t now, std::int32_t elapsed) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return;
    for (const Expired& e : OutOfLife(QueSide::Rcv, rcvQIdx, q.des, q.desCount, due, now)) ExpireRcvMsg(q, e.desIdx);
    RetryMsgGetors(rcvQIdx);
    MoniMsgGetor(rcvQIdx, elapsed);
    // Without the monitor no notice of a reader's end comes. A reader that
    // logged out may have left its word that it took a message in the
    // request queue: those are served first.
    ReturnGoneReaders(rcvQIdx, true);
}
}  // namespace

void MoniMsgs() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || View().Krnl.Ctrl == nullptr) return;
    const std::int32_t elapsed = KernelTimer().KrnlTimeIntval;
    const std::int32_t now = KernelTimer().LastTick;
    ExpiryDeadlines& deadlines = Deadlines();
    // The send queues have only the kernel's stores: looked over once, after
    // the reload.
    static bool sndLookedOver = false;
    if (deadlines.AnyDue(QueSide::Snd, now) || !sndLookedOver) {
        // Reports of expired messages go into receive queues: 4 before 3.
        SemHold rcv(kSemRcvQue);
        SemHold snd(kSemSndQue);
        if (!rcv.HeldOrLog("MoniMsgs") || !snd.HeldOrLog("MoniMsgs")) return;
        if (!sndLookedOver) {
            for (int s = 0; s < msg.Head->SndQueNum; ++s) {
                SndQueue q;
                if (GetSndQueue(s, q)) LookOver(QueSide::Snd, s, q.des, q.desCount);
            }
            sndLookedOver = true;
        }
        MoniSndQues(msg.Head->SndQueNum, deadlines.TakeDue(QueSide::Snd, now), now);
    }
    SemHold rcv(kSemRcvQue);
    if (!rcv.HeldOrLog("MoniMsgs")) return;
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
        const RcvQ& row = msg.RcvQTbl[r];
        RcvQueue q;
        if (deadlines.TakeLookOver(r, {row.LastStoreSec, row.StoreCount}) && GetRcvQueue(r, q))
            LookOver(QueSide::Rcv, r, q.des, q.desCount);
    }
    const DueList due = deadlines.TakeDue(QueSide::Rcv, now);
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) MoniRcvQue(r, due, now, elapsed);
}
