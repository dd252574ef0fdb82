// Placeholders of the steps whose modules are not built yet (kernel_steps.h):
// each does nothing and succeeds, so that the kernel starts, loops and stops.
// A module that lands takes its steps out of this file.
#include "kernel/kernel_steps.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "node/segments.h"

namespace {

constexpr int kIdleSelectMs = 10;

}  // namespace

// Send scheduler, system packets.
int AllocSndMem() { return 0; }
void FreeSndMem() {}
void zor_send() {}
void WriteSndPersistHead() {}

// Lines and sockets, link protocol, receiving.
int SockStartup() { return 0; }
void SockCleanup() {}
int init_prim_sock() { return 0; }
void Handle_Conn_Req() {}
void Handle_Conn_Up() {}
void TrySending() {}
void Handle_uData() {}
void Moni_UpNode() {}
void Moni_DnNode() {}
void MoniMsgAckInAllSip() {}

// With no socket to watch the select step waits for a request, at most its
// 10 ms (the timer's pace), and not at all after a busy pass.
int DoSelectSock() {
    const bool busy = KrnlBusyFlag() != 0;
    KrnlBusyFlag() = 0;
    return WaitForWork({}, busy ? 0 : kIdleSelectMs);
}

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
int ClusMsgCtl_Init() { return 0; }
void ClusMsgCtl_Run() {}
void ClusMsgCtl_OnTimer() {}
