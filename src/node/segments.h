// The process's view of its node: where each shared table lies in this
// process, and the handles that zoinit opened (node/attach.h).
//
// Pointers to records declared by other modules are typed by a forward
// declaration; tables whose records the kernel owns are plain bytes, their
// stride given by the size constants of node/layout.h.
#pragma once

#include <cstddef>
#include <string>

#include "node/err_codes.h"
#include "node/layout.h"

struct DataUnit;    // node/bufchain.h
struct MsgDes;      // node/msgdes.h
struct PrgRunRow;   // node/prgtbl.h
struct PrgRgsRow;   // node/prgtbl.h

struct KrnlShmView {
    KrnlShmHead* Head = nullptr;       // the segment's address
    KrnlCtrl* Ctrl = nullptr;
    UpNodeRecord* UpNode = nullptr;
    DownNodeRecord* DownNode = nullptr;
    std::byte* SIP = nullptr;
    std::byte* ANP = nullptr;
    std::byte* LineRcvState = nullptr;
    std::byte* LineRcvBuf = nullptr;
    std::byte* LineSndState = nullptr;
    std::byte* LineSndBuf = nullptr;
    ProgramRecord* PrgMstTbl = nullptr;
    RouteRecord* ROUTETBL = nullptr;
    ClusterQueueRecord* ClusterQue = nullptr;
    std::byte* cluster = nullptr;
    std::byte* cluster_que = nullptr;
    std::byte* NodeOfClusQue = nullptr;
    std::byte* ClusNodeLine = nullptr;
    std::byte* ClusMsgChecker = nullptr;
    std::byte* ClusNodeChecker = nullptr;
    KrnlShmLayout Layout;
};

struct ApiShmView {
    ApiShmHead* Head = nullptr;
    PrgRunRow* PrgRunTbl = nullptr;
    PrgRgsRow* AllPrgRgs = nullptr;    // ProcessNum rows, then ZcliProcNum rows
    LinkHead* FreeSndBuf = nullptr;
    LinkHead* FreeRcvBuf = nullptr;
    DataUnit* SndBuf = nullptr;
    DataUnit* RcvBuf = nullptr;
    std::byte* ZorMsgGetor = nullptr;
    LinkHead* FreeGetor = nullptr;
    ApiShmLayout Layout;
};

struct MsgShmView {
    MsgShmHead* Head = nullptr;
    std::byte* SndPersist = nullptr;
    SND_Q* SndQ = nullptr;
    RcvQ* RcvQTbl = nullptr;
    std::byte* DefaultQue = nullptr;
    MsgDes* SndMsgDes = nullptr;
    MsgDes* RcvMsgDes = nullptr;
    std::byte* SndFileUnitHead = nullptr;  // DataFileUnitHead, 12 bytes each
    std::byte* RcvFileUnitHead = nullptr;
    std::byte* TransInfo = nullptr;        // Trans_Info_Tbl
    std::byte* SndWin = nullptr;           // SND_WIN
    std::byte* RcvHistory = nullptr;
    std::byte* SndMsg = nullptr;
    std::byte* SndSys = nullptr;
    std::byte* SndRouted = nullptr;
    SendQueueRecord* SendQueue = nullptr;
    RecvQueueRecord* RecvQueue = nullptr;
    PriorRecord* Prior = nullptr;
    PriorityDes* PriorityDesTbl = nullptr;
    std::byte* PriorityCtl = nullptr;
    DataUnit* DataUnitTbl = nullptr;
    std::byte* RcvMsg = nullptr;           // RCV_MSG
    std::byte* TopicNode = nullptr;
    std::byte* SubRecord = nullptr;
    LinkHead* FreeTopicNode = nullptr;
    LinkHead* FreeSubRecord = nullptr;
    std::byte* TopicHead = nullptr;
    LinkHead* ActiveSndWin = nullptr;
    MsgShmLayout Layout;
};

struct ProcessView {
    KrnlShmView Krnl;
    ApiShmView Api;
    MsgShmView Msg;
    int SemSet = -1;        // SEM
    int QIN = -1;           // buffer-queue handles
    int QOUT = -1;
    int QAUX = -1;
    bool Attached = false;  // zoinit done: the error log takes SEM member 5
    // With PubSubFlag, rows of RcvQ and RecvQueueRecord: the row before the
    // first publish queue, the row before the first subscription queue, and
    // the subscription control queue (the last row); -1 otherwise.
    int PubQueRowBefore = -1;
    int SubQueRowBefore = -1;
    int SubCtrlQueRow = -1;
    std::string OldMsgFile;  // "zor_old_msg" in ZORMSGDIR
    std::string RcvMsgFile;  // "zor_rcv_msg" in ZORMSGDIR
};

// The process's view. Written by zoinit, the Map calls and the start
// command's creators; read by everyone else.
ProcessView& View();

// Lay out a mapped segment from its own header and point the view's tables
// into it; the kernel and message maps also take the trace level and mask
// from KrnlCtrl. 0, or -1 with LastCode 1105 when the header is absurd (a
// negative count, a length that disagrees with the counts) and nothing is
// pointed into it. MapMsgShm needs the kernel segment mapped first: its
// default-queue count lives in KrnlShmHead.
int MapKrnlShm(void* address);
int MapApiShm(void* address);
int MapMsgShm(void* address);

// All addresses 0, all handles -1, not attached.
void ResetIpcHandles();
