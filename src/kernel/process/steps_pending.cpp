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

// Checks of messages in flight: no check packet is opened yet, so a
// window waiting for its reset check stays suspended.
void TryCheckSndMsg(SndMoni&) {}
int InitCheckPkt(SndMoni&, int, int) { return 0; }
// Queued system packets and default queues age nothing yet.
void MoniSndSys(SndMoni&) {}
void MoniDefaultSys(int) {}

// Receiving, line loss. Of what arrives, only accepted acknowledgements of
// this node's blocks are taken so far.
void MoniMsgAckInAllSip() {}
void ClearLine(int) {}
void zor_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) { TakeSndBlkAckPkt(sipIdx, packet); }

// Cluster message control.
void zor_clus_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void zor_clus_ongetcheck(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void ClusMsgCtl_OnCheckAck(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void ClusMsgCtl_OnDispatchPause(const char*, const char*, const char*, int) {}
int ClusMsgCtl_Init() { return 0; }
void ClusMsgCtl_Run() {}
void ClusMsgCtl_OnTimer() {}
