// Placeholders of the steps whose modules are not built yet (kernel_steps.h):
// each does nothing and succeeds, so that the kernel starts, loops and stops.
// A module that lands takes its steps out of this file.
#include "kernel/kernel_steps.h"
#include "kernel/link/snd_slot.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "node/segments.h"

// System packets: a window's turn sends none yet; default queues have
// nothing to send.
void SearchInSndSys(SndTurn&) {}
void TrySndDefaultQue(int defaultQueIdx) {
    reinterpret_cast<DefaultQue*>(View().Msg.DefaultQue)[defaultQueIdx].TurnFlag = 0;
}
void WriteSndPersistHead() {}

// Checks of messages in flight.
void TryCheckSndMsg(SndMoni&) {}

// Receiving, line loss. Of what arrives, only accepted acknowledgements of
// this node's blocks are taken so far.
void MoniMsgAckInAllSip() {}
void ClearLine(int) {}
void zor_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) { TakeSndBlkAckPkt(sipIdx, packet); }

// Monitors, reports and events.
int JudgeDiskSpace(const char*) { return 0; }
int LoadAllSndingMsgs() { return 0; }
// Of the send-window monitor, the ageing of every slot in flight.
void MoniMsgsSnd() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr) return;
    for (int w = 0; w < msg.Head->SndQueNum; ++w)
        for (int p = 0; p < msg.SendQueue[w].PriorNum && p < kPriorityRowsPerQueue; ++p)
            MoniSndMsgsOfPriority(w, p, KernelTimer().KrnlTimeIntval);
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
