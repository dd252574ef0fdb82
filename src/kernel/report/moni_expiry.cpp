// The expiry monitor: per tick, every queued message's Expire counts down by
// the tick's real length; a message whose time ran out leaves its queue with
// its report. Waiting getters are offered ready messages again and aged.
#include <cstring>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/snd_slot.h"
#include "kernel/process/zord.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/moni_timer.h"
#include "kernel/report/report.h"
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

// Counts down the descriptors of a list; those whose time ran out.
void AgeList(const LinkHead& list, MsgDes* des, int desCount, std::int32_t elapsed, int prior,
             std::vector<Expired>& out) {
    for (int d = list.Head, n = 0; d >= 0 && d < desCount && n < desCount; ++n) {
        const int next = des[d].Next;
        DecRemTime(des[d].Expire, elapsed);
        if (des[d].Expire == 0) out.push_back({prior, d});
        d = next;
    }
}

const ReportCode& SndExpiryCode(const MsgDes& des) {
    if (des.Status != kMsgSending) return kRptWaitSndTimeOut;
    return des.Snd.SentAllFlag != 0 ? kRptWaitAckTimeOut : kRptSndingTimeOut;
}

void ExpireSndMsg(SndQueue& q, const Expired& e) {
    MsgDes& des = q.des[e.desIdx];
    const int slot = des.Status == kMsgWaiting ? -1 : SlotOfDes(q.idx, e.prior, e.desIdx);
    const SndMsg* row = slot >= 0 ? SndMsgRow(q.idx, slot) : nullptr;
    LogHere('W', kWarnExpired);
    WriteSysLog("MoniSndMsgDes find msg expire,SndQIdx = %d, Dest = [%s], PriorityIdx = %d, MsgDesIdx = %d, "
                "Expire = %d, Status = %d, MsgReqTime = %d, MsgReqId = %d, MsgId = <%d,%d,%d>, MsgName = [%s].",
                q.idx, q.rec->QueDestNode, e.prior, e.desIdx, des.Expire, des.Status, des.MsgReqTime, des.MsgReqId,
                des.MsgId.time, des.MsgId.id, des.MsgId.rgsLoc, des.MsgName);
    ZorReport report;
    FillReport(&report, SndExpiryCode(des));
    report.Flag = kReportInSndQ;
    report.DataFlag = 1;
    report.SndQIdx = q.idx;
    report.MsgDesIdx = e.desIdx;
    PutZorReport(&report);

    if (des.Status == kMsgSending && row != nullptr) {
        GiveUpInFlight(q.idx, e.prior, slot);
        return;
    }
    EndSending(q.idx, e.prior, e.desIdx, kSndGivenUp, 0);
    if (slot >= 0) FreeSndMsgSlot(q.idx, e.prior, slot);
}

void MoniSndQue(int sndQIdx, std::int32_t elapsed) {
    SndQueue q;
    if (!GetSndQueue(sndQIdx, q)) return;
    std::vector<Expired> expired;
    for (int p = 0; p < q.prioCount; ++p)
        for (const LinkHead* list : {&q.prio[p].WaitingMsgs, &q.prio[p].SndingMsgs, &q.prio[p].WaitResMsgs})
            AgeList(*list, q.des, q.desCount, elapsed, p, expired);
    for (const Expired& e : expired) ExpireSndMsg(q, e);
}

void ExpireRcvMsg(RcvQueue& q, int d) {
    const MsgDes& des = q.des[d];
    LogHere('W', kWarnExpired);
    WriteSysLog("MoniRcvMsgDes find msg expire,RcvQIdx = %d, RcvQName = [%s], MsgDesIdx = %d, Status = %d, "
                "MsgId =<%d,%d,%d>, MsgReqTime = %d, MsgReqId = %d, MsgName = [%s].",
                q.idx, q.rec->QueRcvName, d, des.Status, des.MsgId.time, des.MsgId.id, des.MsgId.rgsLoc,
                des.MsgReqTime, des.MsgReqId, des.MsgName);
    const bool ready = des.Status == kMsgReady;
    const char* local = View().Krnl.Ctrl->Sys.LocalNodeName;
    ZorReport report;
    FillReport(&report, ready ? kRptWaitDealTimeOut : kRptRcvTimeOut);
    report.Flag = std::strncmp(des.SrcNode, local, sizeof des.SrcNode) == 0 ? kReportLocalSrc : kReportRemoteSrc;
    report.DataFlag = ready ? 1 : 0;
    report.RcvQIdx = q.idx;
    report.MsgDesIdx = d;
    PutZorReport(&report);
    EndRcving(q.idx, d, -1, kEndDrop, 0);
}

void MoniRcvQue(int rcvQIdx, std::int32_t elapsed) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return;
    std::vector<Expired> expired;
    AgeList(q.q->RcvMsgsLinkHandle, q.des, q.desCount, elapsed, 0, expired);
    AgeList(q.q->ReadyMsgsLinkHandle, q.des, q.desCount, elapsed, 0, expired);
    for (const Expired& e : expired) ExpireRcvMsg(q, e.desIdx);
    RetryMsgGetors(rcvQIdx);
    MoniMsgGetor(rcvQIdx, elapsed);
    // Without the monitor no notice of a reader's end comes.
    ReturnGoneReaders(rcvQIdx);
}

}  // namespace

void MoniMsgs() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || View().Krnl.Ctrl == nullptr) return;
    const std::int32_t elapsed = KernelTimer().KrnlTimeIntval;
    {
        // Reports of expired messages go into receive queues: 4 before 3.
        SemHold rcv(kSemRcvQue);
        SemHold snd(kSemSndQue);
        if (!rcv.HeldOrLog("MoniMsgs") || !snd.HeldOrLog("MoniMsgs")) return;
        for (int s = 0; s < msg.Head->SndQueNum; ++s) MoniSndQue(s, elapsed);
    }
    {
        SemHold rcv(kSemRcvQue);
        if (!rcv.HeldOrLog("MoniMsgs")) return;
        for (int r = 0; r < msg.Head->RcvQueNum; ++r) MoniRcvQue(r, elapsed);
    }
}
