// The steps of the kernel's start-up, main loop, timer and stop that belong
// to the kernel's other modules: queue reload, lines and sockets, the link
// protocol, the send scheduler, system packets, receiving, monitors and
// events, cluster control and the channel exit. Until a module is built its
// steps are the placeholders of steps_pending.cpp, which do nothing and
// succeed. The application requests (requests.h) and the transactions
// (trans.h) have modules of their own.
#pragma once

#include <cstdint>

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
void Handle_Conn_Up();
void TrySending();
void ClusMsgCtl_Run();
void Handle_uData();
void zor_send();

// Timer tick.
void Moni_UpNode();
void Moni_DnNode();
void MoniMsgsSnd();
void MoniMsgAckInAllSip();
void MoniMsgs();
int CheckEventQue();             // 1 when the EVENT queue is full
void WriteSndPersistHead();
void ClusMsgCtl_OnTimer();
