// The steps of the kernel's start-up, main loop, timer and stop that belong
// to the kernel's other modules: queue reload, lines and sockets, the link
// protocol, the send scheduler, system packets, receiving, monitors and
// events, cluster control and the channel exit. The application requests
// (requests.h) and the transactions (trans.h) have modules of their own.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/records/lines_records.h"

#include "kernel/requests/requests.h"
#include "kernel/requests/trans.h"

// Start-up.
void InitSipHooks();
int AllocSndMem();               // 0 or -1
void FreeSndMem();
int ReLoadSndQue(int sndQIdx);   // 0, or below 0
int ReLoadRcvQue(int rcvQIdx);   // 0 or -1
int JudgeDiskSpace(const char* path);  // 0 enough, 1 not enough
int SockStartup();
void SockCleanup();
int ClusMsgCtl_Init();           // 0 or -1
int init_prim_sock();
int LoadAllSndingMsgs();         // 0 or -1
void UnloadChannelExit();

// Main loop.
int DoSelectSock();              // sockets ready, 0, or -1
void Handle_Conn_Req();
// Whether the listen line rests after running out of descriptors.
bool LineListenPaused();
void Handle_Conn_Up();
void TrySending();
void ClusMsgCtl_Run();
void Handle_uData();
void zor_send();
// Whether a connected line owes acknowledgements that the pass's look sends.
bool AcksOwed();
// The link's work that is due now rather than at the next tick: windows
// whose line or check state changed, acknowledgements a line still owes,
// then a scheduling pass.
void SendWhatIsDue();
// A receiver refused a block of the window for a reason that can pass (no
// room, a full queue): the window's message checks wait a moment, as asked
// again at once the refusal would come back as fast as the line answers
// while the room stays taken. SendWhatIsDue resumes the window when the
// pause is over; the loop looks that often while one lasts.
void PauseSndWinChecks(int winIdx);
bool SndWinChecksPaused(int winIdx);
bool SndWinChecksPausing();

// Timer tick.
void Moni_UpNode();
void Moni_DnNode();
void MoniMsgsSnd();
// The send-window monitor for one window between ticks: starts a due reset
// or check and lifts a suspension nothing holds any longer; ages nothing.
void ResumeSndWin(int winIdx);
void MoniMsgAckInAllSip();
void MoniMsgs();
int CheckEventQue();             // 1 when the EVENT queue is full
void WriteSndPersistHead();
void ClusMsgCtl_OnTimer();

// Node link: the security exchange before a login, the data exits around a
// message block's body, the packet log, line loss and the receiving side.
// The link protocol (kernel/link) calls them at these points.
// Opens the exchange on an up-node line that just connected; the login
// follows when it ends.
void StartSecSession(int sipIdx);
// Handles one received UD_SECSESSION (host form).
void ContinueSecSession(int sipIdx, std::span<const std::uint8_t> packet);
// Sending: runs on a whole packet in the send buffer, body in wire form,
// head in host form, before anything is sent. length is the packet's own
// length in and out (a new one when the body was replaced; small-packet
// padding is added after). 1 done or not needed, -1 refused: nothing of the
// packet is sent.
int SndDataExit(int sipIdx, int whole, LineSndState& state, std::span<std::uint8_t> packet, int& length);
// Receiving: runs on a whole received packet, head in host form, body in
// wire form. A replaced body sets PktLen and the received count. 1 or -1
// (the packet is dropped).
int RcvDataExit(int sipIdx, LineRcvState& state, std::span<std::uint8_t> packet);
// Packet log: a packet sent whole ('G') or received ('F'), host form.
void uDLog(std::span<const std::uint8_t> packet, char direction);
// Releases or re-queues what was bound to a line that is being closed.
void ClearLine(int sipIdx);
// Received message blocks, acknowledgements and checks (host form).
void zor_ongetmsg(int sipIdx, std::span<std::uint8_t> packet);
// A packet for another node that came in on line sipIdx (host form, PktLen
// bytes), queued for the next hop toward its dest (newDest, when given,
// replaces it first): 0 queued; 1 no next hop, dropped; -1 refused and
// answered (no free routed slot, or the only next hop is the line it came
// from).
int zor_onrouted(int sipIdx, std::span<std::uint8_t> packet, const char* newDest = nullptr);
// The same on a cluster gateway: blocks, check requests, broadcast answers.
void zor_clus_ongetmsg(int sipIdx, std::span<std::uint8_t> packet);
void zor_clus_ongetcheck(int sipIdx, std::span<std::uint8_t> packet);
void ClusMsgCtl_OnCheckAck(int sipIdx, std::span<std::uint8_t> packet);
// A cluster node refuses (or takes again) a cluster's receive queue: 0, or
// -1 when the cluster, the queue or the node is not configured.
int ClusMsgCtl_OnDispatchPause(const char* clusName, const char* rcvQName, const char* src, int reason);
