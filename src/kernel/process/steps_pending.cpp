// Placeholders of the steps whose modules are not built yet (kernel_steps.h):
// each does nothing and succeeds, so that the kernel starts, loops and stops.
// A module that lands takes its steps out of this file.
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/route.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/sys_queue.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "node/segments.h"

// Checks of messages in flight.
void TryCheckSndMsg(SndMoni&) {}

// Receiving. Of what arrives, packets for other nodes are passed on and
// accepted acknowledgements of this node's blocks are taken so far.
void MoniMsgAckInAllSip() {}
void zor_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) {
    const UD_HEAD head = HeadOf(packet);
    const char* local = View().Krnl.Ctrl->Sys.LocalNodeName;
    if (std::strncmp(head.dest, local, sizeof head.dest) != 0) {
        zor_onrouted(sipIdx, packet);
        return;
    }
    TakeSndBlkAckPkt(sipIdx, packet);
}

// Monitors, reports and events.
int JudgeDiskSpace(const char*) { return 0; }
int LoadAllSndingMsgs() { return 0; }
// Of the send-window monitor, the ageing of every slot in flight and of the
// queued system packets of windows and default queues.
void MoniMsgsSnd() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr) return;
    const std::int32_t seconds = KernelTimer().KrnlTimeIntval;
    for (int d = 1; d <= DefaultQueCount(); ++d) MoniDefaultSys(d, seconds);
    for (int w = 0; w < msg.Head->SndQueNum; ++w) {
        MoniSndSys(w, seconds);
        for (int p = 0; p < msg.SendQueue[w].PriorNum && p < kPriorityRowsPerQueue; ++p)
            MoniSndMsgsOfPriority(w, p, seconds);
    }
}
int CheckEventQue() {
    EventQueFullCount() = 0;
    return 0;
}
// Of the per-tick monitor of all queues, the waiting getters' part: offers
// ready messages again where a getter matched but could not be served, and
// ages the getters.
void MoniMsgs() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr) return;
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
        RetryMsgGetors(r);
        MoniMsgGetor(r, KernelTimer().KrnlTimeIntval);
    }
}

// Cluster message control.
void zor_clus_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void zor_clus_ongetcheck(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void ClusMsgCtl_OnCheckAck(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void ClusMsgCtl_OnDispatchPause(const char*, const char*, const char*, int) {}
int ClusMsgCtl_Init() { return 0; }
void ClusMsgCtl_Run() {}
void ClusMsgCtl_OnTimer() {}
