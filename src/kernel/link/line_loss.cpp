// What a lost line leaves behind: the packets queued for its peer are
// dropped, the windows that used it choose a line again at their next turn
// (their messages stay in their slots; time-outs and checks resend them),
// acknowledgements owed on it are forgotten, and the cluster table stops
// naming it.
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/sys_queue.h"
#include "kernel/records/cluster_records.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/msgdes.h"
#include "node/segments.h"

namespace {

void ClearDefaultQueOf(const SIP& sip) {
    const int d = GetANPLoc(PeerOf(sip));
    if (DefaultQueRow(d) == nullptr) return;
    if (ClearDefaultRouted(d) > 0) {
        LogHere('I', 0);
        WriteSysLog("ClearDefaultRouted, DefaultQueIdx = %d, Peer = [%s].", d, PeerOf(sip));
    }
    if (ClearDefaultSys(d) > 0) {
        LogHere('I', 0);
        WriteSysLog("ClearDefaultSys, DefaultQueIdx = %d, Peer = [%s].", d, PeerOf(sip));
    }
}

// Walks the whole window table, because a line does not record which windows chose it; the link is
// in the window's SipIndex alone.
void ReleaseWindows(int sipIdx) {
    const MsgShmView& m = View().Msg;
    if (m.Head == nullptr) return;
    for (int w = 0; w < m.Head->SndQueNum; ++w) {
        SND_WIN* win = SndWinRow(w);
        if (win == nullptr || win->SipIndex != sipIdx) continue;
        const char* dest = m.SendQueue[w].QueDestNode;
        if (DbgHere())
            WriteDbgLog(3, kDbgLoss, "snd win lose line.SndWinIdx = %d, Dest = [%s], DestType = %d, NowRouteIdx = %d, ",
                        w, dest, win->DestType, win->NowRouteIdx);
        win->SipIndex = kNoLink;
        if (ClearSndSys(w) > 0) {
            LogHere('I', 0);
            WriteSysLog("ClearSndSys, SndWinIdx = %d, Dest = [%s].", w, dest);
        }
    }
}

// Empties the line's list of owed acknowledgements and takes the list mark off each descriptor
// removed from it.
void ForgetOwedAcks(SIP& sip) {
    const MsgShmView& m = View().Msg;
    LinkHead& acks = sip.SndAcksLinkHandle;
    // The list is walked only if its head fits the descriptor table: the same record size, the
    // link at the expected offset, and no more entries than there are descriptors.
    if (m.Head == nullptr || m.RcvMsgDes == nullptr || acks.Size != kMsgDesSize ||
        acks.Ptr != offsetof(MsgDes, RcvMsgIdPrev) || acks.Limit > m.Head->RcvMsgDesNum)
        return;
    // Limit bounds the walk, so it ends even if the links form a ring; an empty list ends it
    // earlier with a negative index.
    for (int n = 0; n < acks.Limit; ++n) {
        const int global = DoubleLinkRemoveHead(m.RcvMsgDes, &acks);
        if (global < 0) break;
        int rcvQIdx = -2, desIdx = -2;
        if (!GetRcvMsgDesByGlobalIdx(global, rcvQIdx, desIdx)) {
            ErrHere(-1);
            WriteSysLog("ClearLine: GetRcvMsgDesByGlobalIdx error, something must be error!!! ");
            // The entry is already off the list, so going on still makes progress.
            continue;
        }
        if (DbgHere())
            WriteDbgLog(4, kDbgLoss, "ClearLine: GetRcvMsgDesByGlobalIdx suc, RcvQIdx = %d, MsgDesIdx = %d.",
                        rcvQIdx, desIdx);
        m.RcvMsgDes[global].Rcv.InAckMsgsLink = 0;
    }
}

// Matches rows by peer name, since the table is not indexed by line. Rows whose LineIdx is zero or
// negative keep their value.
void ForgetClusterLine(const SIP& sip) {
    const KrnlShmView& k = View().Krnl;
    if (k.Head == nullptr || k.ClusNodeLine == nullptr) return;
    auto* rows = reinterpret_cast<ClusNodeLine*>(k.ClusNodeLine);
    for (int i = 0; i < k.Head->ClusNodeLineNum; ++i)
        if (std::strncmp(rows[i].NodeName, sip.PeerName, sizeof rows[i].NodeName) == 0 && rows[i].LineIdx > 0)
            rows[i].LineIdx = kClusLineUnknown;
}

}  // namespace

void ClearLine(int sipIdx) {
    SIP* sip = sipIdx >= 1 ? SipRow(sipIdx) : nullptr;
    if (sip == nullptr) return;
    sip->RoutedOccupyingSndWinIdx = kNoLink;
    if (sip->PeerName[0] != '\0') ClearDefaultQueOf(*sip);
    ReleaseWindows(sipIdx);
    ForgetOwedAcks(*sip);
    ForgetKeptAcks(sipIdx);
    if (sip->PeerName[0] != '\0') ForgetClusterLine(*sip);
}
