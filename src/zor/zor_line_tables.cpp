// What the scheduler starts from: every line row ready for traffic, one send
// window per send queue with its slots chained free, and one default queue
// per adjacent node for its system and routed packets.
#include <cstring>
#include <span>

#include "config/config_checks.h"
#include "config/keshuser_schema.h"
#include "kernel/records/lines_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"
#include "kernel/records/syspkt_records.h"
#include "node/log.h"
#include "node/msgdes.h"
#include "node/segments.h"
#include "zor/zor_queues.h"
#include "zor/zor_tables.h"

namespace {

// Puts each line row into its state before traffic: no current window, no time left to send, empty
// lists and zero counters. The debug line prints PeerName, so the names have to be in the rows
// before this runs.
void ResetLines() {
    const KrnlShmView& k = View().Krnl;
    const MsgShmView& m = View().Msg;
    auto* sip = reinterpret_cast<SIP*>(k.SIP);
    for (int i = 0; i < k.Head->LineNum; ++i) {
        SIP& line = sip[i];
        line.FailFlag = 0;
        line.CurSndWinIdx = kNoLink;
        LinkHeadInit(&line.SndWinLinkHandle, m.Head->SndQueNum, sizeof(SND_WIN), 0);
        // This list links descriptors through RcvMsgIdPrev, while the receive queue's own lists
        // use the link at offset 0. The offset must stay different, or queuing an acknowledgement
        // would overwrite the descriptor's place in its queue.
        LinkHeadInit(&line.SndAcksLinkHandle, m.Head->RcvMsgDesNum, sizeof(MsgDes), offsetof(MsgDes, RcvMsgIdPrev));
        line.RemTimeToSnd = 0;
        line.RemTimeToFail = -1;
        line.BlockNumRcved = 0;
        line.BlockNumSent = 0;
        line.RoutedOccupyingSndWinIdx = kNoLink;
        if (DbgHere()) WriteDbgLog(4, kDbgAttach, "ResetSipForTrans: SipIdx=%d, PeerName=%s", i, line.PeerName);
    }
}

// Where a queue's destination lies: an up node, a down node, or a node a
// route leads to (DestName may be a pattern), as the configuration checks
// found it.
void FindDestination(const char* dest, SND_WIN& w) {
    // The order decides: an adjacent node wins over a route whose pattern also fits the name. An
    // unknown destination is only logged, and the start goes on with the window marked
    // kDestUnknown.
    w.DestType = kDestUnknown;
    if (const int up = FindUpNode(dest); up >= 0) {
        w.DestType = kDestUpNode;
        // Up and down lookups store into the same field, so AdjNodeIdx has a meaning only together
        // with DestType. For a route it keeps the kNoLink the caller put there.
        w.AdjNodeIdx = up;
    } else if (const int down = FindDnNode(dest); down >= 0) {
        w.DestType = kDestDnNode;
        w.AdjNodeIdx = down;
    } else if (FindRoute(dest) >= 0) {
        w.DestType = kDestRoute;
    }
    if (w.DestType == kDestUnknown) {
        ErrHere(-1);
        WriteSysLog("InitSndWin: Dest [%s] unknow.", dest);
    } else if (DbgHere()) {
        WriteDbgLog(4, kDbgAttach, "InitSndWin Dest [%s], Type is %d", dest, w.DestType);
    }
}

// Gives send queue i window i and cuts the shared message and system slots into consecutive
// slices. With QueSndMsgNum 10 and 20, the windows start at message slots 0 and 10, and msgPtr
// ends at 30. The queue records must already be in the segment with their final PriorNum, because
// the priority loop counts on it.
void InitSndWin() {
    MsgShmView& m = View().Msg;
    auto* windows = reinterpret_cast<SND_WIN*>(m.SndWin);
    auto* slots = reinterpret_cast<SndMsg*>(m.SndMsg);
    auto* sys = reinterpret_cast<SndSys*>(m.SndSys);
    auto* prio = reinterpret_cast<PriorityCtl*>(m.PriorityCtl);
    std::int32_t msgPtr = 0, sysPtr = 0;
    for (int i = 0; i < m.Head->SndQueNum; ++i) {
        SendQueueRecord& q = m.SendQueue[i];
        SND_WIN& w = windows[i];
        if (DbgHere()) WriteDbgLog(4, kDbgAttach, "InitSndWin:SndWinIdx = %d, DestNode = [%s].", i, q.QueDestNode);
        std::memset(&w, 0, sizeof w);
        w.SndMsgPtr = msgPtr;
        w.SndSysPtr = sysPtr;
        w.MaxMsgReqId = -1;
        w.CurSndType = -1;
        // These come after the memset because 0 is a valid row index; only kNoLink says that
        // nothing is chosen yet.
        w.CurSysIdx = w.SipIndex = w.NowRouteIdx = w.AdjNodeIdx = kNoLink;
        w.SuspendFlag = 1;
        w.RstFlag = kRstWanted;
        LinkHeadInit(&w.SysLinkHandle, q.QueSysQNum, sizeof(SndSys), 0);
        NullLinkInit(&slots[msgPtr], &w.FreeMsgsLinkHandle, q.QueSndMsgNum, sizeof(SndMsg), 0);
        NullLinkInit(&sys[sysPtr], &w.FreeSysLinkHandle, q.QueSysQNum, sizeof(SndSys), 0);
        // The stride is fixed, whatever PriorNum is, and InitSendQueues uses the same formula.
        // Change both together, or a window and its queue would disagree on the priority rows.
        w.PriorityPtr = i * kPriorityRowsPerQueue;
        FindDestination(q.QueDestNode, w);
        for (int p = 0; p < q.PriorNum; ++p) {
            PriorityCtl& c = prio[w.PriorityPtr + p];
            c.RstFlag = kRstNone;
            c.SuspendFlag = 0;
            c.LastMsgReqVerifyId = -1;
            c.CurSndMsgIndex = kNoLink;
            c.BlockNumSent = 0;
            c.HaveUnSentBlkFlag = 0;
            LinkHeadInit(&c.MsgsLinkHandle, q.QueSndMsgNum, sizeof(SndMsg), 0);
        }
        // q refers to the record in the segment, so this changes the shared queue record and not
        // the window.
        q.Reserved140 = kSysPktBudget;
        msgPtr += q.QueSndMsgNum;
        sysPtr += q.QueSysQNum;
    }
    LinkHeadInit(m.ActiveSndWin, m.Head->SndQueNum, sizeof(SND_WIN), 0);
}

// Row d serves ANP row d; row 0, the node itself, has none. The system slots
// follow those of the send windows.
void InitDefaultQueues() {
    MsgShmView& m = View().Msg;
    const std::span<const UpNodeRecord> ups = UpNodes();
    const std::span<const DownNodeRecord> downs = DownNodes();
    auto* queues = reinterpret_cast<DefaultQue*>(m.DefaultQue);
    auto* sys = reinterpret_cast<SndSys*>(m.SndSys);
    auto* routed = reinterpret_cast<SndRouted*>(m.SndRouted);
    std::int32_t sysPtr = 0, routedPtr = 0;
    // Skips the system slots InitSndWin handed out, by the same sum it ended with. With two queues
    // of 8 slots, the first node's slice starts at 16; a smaller start would chain the same slots
    // into two free lists.
    for (int s = 0; s < m.Head->SndQueNum; ++s) sysPtr += m.SendQueue[s].QueSysQNum;
    const std::size_t nodes = ups.size() + downs.size();
    for (std::size_t n = 0; n < nodes; ++n) {
        // Up nodes come first, then down nodes, as in the ANP table. With 2 up and 3 down nodes, n
        // = 2 is the first down node and takes row 3.
        DefaultQue& q = queues[n + 1];
        const bool up = n < ups.size();
        q.SndSysMax = up ? ups[n].SysBuffNum : downs[n - ups.size()].SysBuffNum;
        q.SndRouteMax = up ? ups[n].RouteBuffNum : downs[n - ups.size()].RouteBuffNum;
        q.SndRoutedQuotiety = up ? ups[n].RoutePrior : downs[n - ups.size()].RoutePrior;
        q.SndSysPtr = sysPtr;
        q.SndRoutedPtr = routedPtr;
        NullLinkInit(&sys[sysPtr], &q.FreeSysLinkHandle, q.SndSysMax, sizeof(SndSys), 0);
        LinkHeadInit(&q.SysLinkHandle, q.SndSysMax, sizeof(SndSys), 0);
        NullLinkInit(&routed[routedPtr], &q.FreeRoutedLinkHandle, q.SndRouteMax, sizeof(SndRouted), 0);
        LinkHeadInit(&q.RoutedLinkHandle, q.SndRouteMax, sizeof(SndRouted), 0);
        sysPtr += q.SndSysMax;
        routedPtr += q.SndRouteMax;
    }
}

}  // namespace

// Needs the send queue records that InitMsgTables copies into the segment, since both the windows
// and the default queues are laid out from their sizes.
int InitLineTables() {
    ResetLines();
    InitSndWin();
    InitDefaultQueues();
    return 0;
}
