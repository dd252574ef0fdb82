// Placeholders of the steps whose modules are not built yet (kernel_steps.h):
// each does nothing and succeeds, so that the kernel starts, loops and stops.
// A module that lands takes its steps out of this file.
#include "kernel/kernel_steps.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "node/segments.h"

// Send scheduler, system packets.
int AllocSndMem() { return 0; }
void FreeSndMem() {}
void zor_send() {}
void WriteSndPersistHead() {}

// Receiving, line loss.
void MoniMsgAckInAllSip() {}
void ClearLine(int) {}
void zor_ongetmsg(int, std::span<std::uint8_t>) {}

// Monitors, reports and events.
int JudgeDiskSpace(const char*) { return 0; }
int LoadAllSndingMsgs() { return 0; }
void MoniMsgsSnd() {}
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
