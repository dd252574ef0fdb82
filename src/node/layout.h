// Byte layouts of a node's three shared segments and the one rule that lays
// their tables out.
//
// Every program of a node maps the segments at its own address and finds the
// tables by recomputing their offsets from the segment's header words, so the
// creator (the start command) and every attacher must run the same rule:
// LayOutTables. Nothing here touches memory; segments.h turns the offsets
// into the process's table pointers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "node/config_records.h"
#include "public/lists.h"

// ---------------------------------------------------------------------------
// The layout rule.

// One table: count records of recordSize bytes.
struct TableSpec {
    std::int64_t count;
    std::int64_t recordSize;
};

inline constexpr std::int64_t AlignUp(std::int64_t n) { return (n + 7) & ~std::int64_t{7}; }

// Largest segment a header can describe: its length word is a signed 32-bit.
inline constexpr std::int64_t kMaxSegmentLength = INT32_MAX;

// Lays tables out behind a header of headerSize bytes: each table starts at
// the end of the previous one (or of the header) rounded up to 8, a table of
// count 0 takes no bytes, and the segment ends where the last table ends.
// Fills offsets (one per table) and *total. Returns false, with nothing
// guaranteed in the outputs, for a negative count or a total beyond
// kMaxSegmentLength: a corrupted header must not yield a pointer outside its
// segment.
bool LayOutTables(std::int64_t headerSize, std::span<const TableSpec> tables,
                  std::span<std::uint32_t> offsets, std::uint32_t* total);

// Offsets of a segment's tables, indexed by the segment's table enum.
template <class Table>
struct SegmentLayout {
    std::array<std::uint32_t, static_cast<std::size_t>(Table::Count)> Offset{};
    std::uint32_t Total = 0;
    std::uint32_t operator[](Table t) const { return Offset[static_cast<std::size_t>(t)]; }
};

// ---------------------------------------------------------------------------
// Sizes of records whose layouts belong to the kernel, the client API and the
// buffer chains. Their owners declare the records and pin them to these.

inline constexpr std::int32_t kSipSize = 268;             // SIP, line record
inline constexpr std::int32_t kAnpSize = 44;              // ANP, adjacent node
inline constexpr std::int32_t kLineRcvStateSize = 16;
inline constexpr std::int32_t kLineSndStateSize = 20;
inline constexpr std::int32_t kLineBufSize = 10000;       // line send and receive buffers
inline constexpr std::int32_t kClusterSize = 36;
inline constexpr std::int32_t kClusterQueSize = 60;
inline constexpr std::int32_t kNodeOfClusQueSize = 24;
inline constexpr std::int32_t kClusNodeLineSize = 28;
inline constexpr std::int32_t kClusMsgCheckerSize = 520;
inline constexpr std::int32_t kClusNodeCheckerSize = 32;

inline constexpr std::int32_t kPrgRunRowSize = 28;        // PrgRunTbl row
inline constexpr std::int32_t kPrgRgsRowSize = 48;        // AllPrgRgs row
inline constexpr std::int32_t kDataUnitSize = 1036;       // SndBuf, RcvBuf, DataUnit
inline constexpr std::int32_t kZorMsgGetorSize = 564;

inline constexpr std::int32_t kSndPersistSize = 84;
inline constexpr std::int32_t kDefaultQueSize = 156;
inline constexpr std::int32_t kMsgDesSize = 432;
inline constexpr std::int32_t kDataFileUnitHeadSize = 12;
inline constexpr std::int32_t kTransInfoSize = 2284;      // Trans_Info_Tbl
inline constexpr std::int32_t kSndWinSize = 208;          // SND_WIN
inline constexpr std::int32_t kRcvHistorySize = 600;
inline constexpr std::int32_t kSndMsgSize = 136;
inline constexpr std::int32_t kSndSysSize = 20;
inline constexpr std::int32_t kSndRoutedSize = 28;
inline constexpr std::int32_t kPriorityCtlSize = 60;
inline constexpr std::int32_t kRcvMsgSize = 28;           // RCV_MSG
inline constexpr std::int32_t kTopicNodeSize = 188;
inline constexpr std::int32_t kSubRecordSize = 76;
inline constexpr std::int32_t kTopicHeadSize = 32;

// Ids of the node's named objects.
inline constexpr char kKrnlShmId = 'S';
inline constexpr char kApiShmId = 'D';
inline constexpr char kMsgShmId = 'M';
inline constexpr char kSemId = 'R';

// ---------------------------------------------------------------------------
// Kernel segment KrnlSHM.

struct KrnlShmHead {
    std::int32_t UpNodeNum;         // 0  U
    std::int32_t DownNodeNum;       // 1  D
    std::int32_t LineNum;           // 2  U + D + 5: SIP and line buffer rows
    std::int32_t AdjNodeNum;        // 3  U + D + 5: ANP rows
    std::int32_t DefaultQueNum;     // 4  U + D + 1, written with the message segment
    std::int32_t PrgTypeNum;        // 5  configured ProgramRecords
    std::int32_t RouteNum;          // 6
    std::int32_t ClusQueNum;        // 7
    std::int32_t TotalLen;          // 8  segment length in bytes
    std::int32_t ClusterNum;        // 9  rows of cluster
    std::int32_t ClusterQueNum;     // 10 rows of cluster_que
    std::int32_t NodeOfClusQueNum;  // 11 rows of NodeOfClusQue
    std::int32_t ClusNodeLineNum;   // 12 U + D + 1 with cluster queues
    std::int32_t MaxClusMsgNum;     // 13
    std::int32_t MaxClusNodeNum;    // 14
};
static_assert(sizeof(KrnlShmHead) == 60);
static_assert(offsetof(KrnlShmHead, UpNodeNum) == 0 && offsetof(KrnlShmHead, DownNodeNum) == 4 &&
              offsetof(KrnlShmHead, LineNum) == 8 && offsetof(KrnlShmHead, AdjNodeNum) == 12 &&
              offsetof(KrnlShmHead, DefaultQueNum) == 16 && offsetof(KrnlShmHead, PrgTypeNum) == 20 &&
              offsetof(KrnlShmHead, RouteNum) == 24 && offsetof(KrnlShmHead, ClusQueNum) == 28 &&
              offsetof(KrnlShmHead, TotalLen) == 32 && offsetof(KrnlShmHead, ClusterNum) == 36 &&
              offsetof(KrnlShmHead, ClusterQueNum) == 40 &&
              offsetof(KrnlShmHead, NodeOfClusQueNum) == 44 &&
              offsetof(KrnlShmHead, ClusNodeLineNum) == 48 &&
              offsetof(KrnlShmHead, MaxClusMsgNum) == 52 &&
              offsetof(KrnlShmHead, MaxClusNodeNum) == 56);

// One kernel-side program's slot, indexed by program id.
struct KrnlPrgSlot {
    std::int32_t Pid;        // 0 = none
    std::int32_t StartTime;
    std::int32_t StartFlag;
};
static_assert(sizeof(KrnlPrgSlot) == 12);
static_assert(offsetof(KrnlPrgSlot, Pid) == 0 && offsetof(KrnlPrgSlot, StartTime) == 4 &&
              offsetof(KrnlPrgSlot, StartFlag) == 8);

inline constexpr int kKrnlPrgSlots = 10;

struct KrnlCtrl {
    char Zero0[2];
    char Good[6];                          // "Good!" written at creation
    char Zero8[24];
    KrnlPrgSlot KrnlPrgTbl[kKrnlPrgSlots];
    char Reserved152[52];
    System Sys;                            // the node's System record
};
static_assert(sizeof(KrnlCtrl) == 728);
static_assert(offsetof(KrnlCtrl, Zero0) == 0 && offsetof(KrnlCtrl, Good) == 2 &&
              offsetof(KrnlCtrl, Zero8) == 8 && offsetof(KrnlCtrl, KrnlPrgTbl) == 32 &&
              offsetof(KrnlCtrl, Reserved152) == 152 && offsetof(KrnlCtrl, Sys) == 204);
// The System fields that readers of a running node rely on, by KrnlCtrl offset.
static_assert(offsetof(KrnlCtrl, Sys) + offsetof(System, ProcessNum) == 296 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, ZcliProcNum) == 300 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, DebugMode) == 324 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, DebugLevel) == 328 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, LogSize) == 332 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, TimeV) == 400 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, GateWay) == 404 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, SuperviseFlag) == 688 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, ClientFlag) == 692 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, PubSubFlag) == 700 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, KrnlRunFlag) == 708 &&
              offsetof(KrnlCtrl, Sys) + offsetof(System, EventFullRunFlag) == 712);

enum class KrnlTable {
    Ctrl, UpNode, DownNode, SIP, ANP, LineRcvState, LineRcvBuf, LineSndState, LineSndBuf,
    PrgMstTbl, ROUTETBL, ClusterQue, cluster, cluster_que, NodeOfClusQue, ClusNodeLine,
    ClusMsgChecker, ClusNodeChecker, Count
};
using KrnlShmLayout = SegmentLayout<KrnlTable>;

// False for a header that cannot describe a segment (see LayOutTables).
bool LayOutKrnlShm(const KrnlShmHead& head, KrnlShmLayout* out);

// ---------------------------------------------------------------------------
// API segment ApiSHM.

struct ApiShmHead {
    std::int32_t Reserved;       // 0
    std::int32_t PrgTypeNum;     // 1 PrgRunTbl rows
    std::int32_t ProcessNum;     // 2
    std::int32_t ZcliProcNum;    // 3
    std::int32_t SendBufferNum;  // 4
    std::int32_t RecvBufferNum;  // 5
    std::int32_t TotalLen;       // 6
    std::int32_t StopFlag;       // 7 1 once a stop or abort has begun
};
static_assert(sizeof(ApiShmHead) == 32);
static_assert(offsetof(ApiShmHead, Reserved) == 0 && offsetof(ApiShmHead, PrgTypeNum) == 4 &&
              offsetof(ApiShmHead, ProcessNum) == 8 && offsetof(ApiShmHead, ZcliProcNum) == 12 &&
              offsetof(ApiShmHead, SendBufferNum) == 16 &&
              offsetof(ApiShmHead, RecvBufferNum) == 20 && offsetof(ApiShmHead, TotalLen) == 24 &&
              offsetof(ApiShmHead, StopFlag) == 28);

enum class ApiTable {
    PrgRunTbl, AllPrgRgs, FreeSndBuf, FreeRcvBuf, SndBuf, RcvBuf, ZorMsgGetor, FreeGetor, Count
};
using ApiShmLayout = SegmentLayout<ApiTable>;

bool LayOutApiShm(const ApiShmHead& head, ApiShmLayout* out);

// ---------------------------------------------------------------------------
// Message segment MsgSHM.

struct MsgShmHead {
    std::int32_t SndQueNum;       // 0  S
    std::int32_t RcvQueNum;       // 1  R, with EVENT and the publish/subscribe rows
    std::int32_t SndMsgDesNum;    // 2
    std::int32_t RcvMsgDesNum;    // 3
    std::int32_t SndUnitHeadNum;  // 4
    std::int32_t RcvUnitHeadNum;  // 5
    std::int32_t TransNum;        // 6  ProcessNum + ZcliProcNum
    std::int32_t RcvHistoryNum;   // 7  NetSndQueNum
    std::int32_t SndMsgNum;       // 8
    std::int32_t SndSysNum;       // 9
    std::int32_t SndRoutedNum;    // 10
    std::int32_t PriorityNum;     // 11 10 x S
    std::int32_t DataUnitNum;     // 12
    std::int32_t RcvMsgNum;       // 13
    std::int32_t TotalLen;        // 14
    std::int32_t PubQueNum;       // 15 publish queues + 1, 0 without PubSubFlag
    std::int32_t SubQueNum;       // 16 subscription queues + 1, 0 without PubSubFlag
    std::int32_t MaxTopicNum;     // 17
    std::int32_t MaxSubNum;       // 18
};
static_assert(sizeof(MsgShmHead) == 76);
static_assert(offsetof(MsgShmHead, SndQueNum) == 0 && offsetof(MsgShmHead, RcvQueNum) == 4 &&
              offsetof(MsgShmHead, SndMsgDesNum) == 8 && offsetof(MsgShmHead, RcvMsgDesNum) == 12 &&
              offsetof(MsgShmHead, SndUnitHeadNum) == 16 &&
              offsetof(MsgShmHead, RcvUnitHeadNum) == 20 && offsetof(MsgShmHead, TransNum) == 24 &&
              offsetof(MsgShmHead, RcvHistoryNum) == 28 && offsetof(MsgShmHead, SndMsgNum) == 32 &&
              offsetof(MsgShmHead, SndSysNum) == 36 && offsetof(MsgShmHead, SndRoutedNum) == 40 &&
              offsetof(MsgShmHead, PriorityNum) == 44 && offsetof(MsgShmHead, DataUnitNum) == 48 &&
              offsetof(MsgShmHead, RcvMsgNum) == 52 && offsetof(MsgShmHead, TotalLen) == 56 &&
              offsetof(MsgShmHead, PubQueNum) == 60 && offsetof(MsgShmHead, SubQueNum) == 64 &&
              offsetof(MsgShmHead, MaxTopicNum) == 68 && offsetof(MsgShmHead, MaxSubNum) == 72);

inline constexpr int kFilePathSize = 256;

// Run-time record of one send queue, in configuration order.
struct SND_Q {
    LinkHead FreeMsgLinkHead;       // "FREEMSGLINKHEAD": free SndMsgDes slots
    LinkHead FreeFileIdxLinkHead;   // "FREEFILEIDXLINKHEAD": free file units (Disk)
    std::int32_t MsgNum;            // messages stored and not ended
    std::int32_t MsgDesPtr;         // first row in SndMsgDes
    std::int32_t DataFileUnitHeadPtr;
    std::int32_t PriorityPtr;       // queue index x 10
    std::int32_t MsgDesFileHandle;  // 0 while not open
    char MsgDesFile[kFilePathSize];
    std::int32_t DataFileHandle;    // 0 while not open
    char DataFile[kFilePathSize];
    std::int32_t LastStoreSec;
    std::int32_t StoreCount;        // messages stored in LastStoreSec
    std::int32_t InUse;             // 1 for a configured queue
};
static_assert(sizeof(SND_Q) == 612);
static_assert(offsetof(SND_Q, FreeMsgLinkHead) == 0 && offsetof(SND_Q, FreeFileIdxLinkHead) == 32 &&
              offsetof(SND_Q, MsgNum) == 64 && offsetof(SND_Q, MsgDesPtr) == 68 &&
              offsetof(SND_Q, DataFileUnitHeadPtr) == 72 && offsetof(SND_Q, PriorityPtr) == 76 &&
              offsetof(SND_Q, MsgDesFileHandle) == 80 && offsetof(SND_Q, MsgDesFile) == 84 &&
              offsetof(SND_Q, DataFileHandle) == 340 && offsetof(SND_Q, DataFile) == 344 &&
              offsetof(SND_Q, LastStoreSec) == 600 && offsetof(SND_Q, StoreCount) == 604 &&
              offsetof(SND_Q, InUse) == 608);

inline constexpr int kPriorityRowsPerQueue = 10;

// One priority of a send queue: row PriorityPtr + priority index.
struct PriorityDes {
    std::int32_t Reserved;     // 0 at creation
    LinkHead WaitingMsgs;      // "WAITMSGLINKHEAD", status 1
    LinkHead SndingMsgs;       // "SNDMSGLINKHEAD", status 2
    LinkHead WaitResMsgs;      // "WAITRESLINKHEAD", status 3
    LinkHead SuspendMsgs;      // "SUSPENDLINKHEAD"
};
static_assert(sizeof(PriorityDes) == 132);
static_assert(offsetof(PriorityDes, Reserved) == 0 && offsetof(PriorityDes, WaitingMsgs) == 4 &&
              offsetof(PriorityDes, SndingMsgs) == 36 && offsetof(PriorityDes, WaitResMsgs) == 68 &&
              offsetof(PriorityDes, SuspendMsgs) == 100);

// Run-time record of one receive-queue row.
struct RcvQ {
    LinkHead RcvMsgsLinkHandle;        // being received, status 5
    LinkHead ReadyMsgsLinkHandle;      // ready to be got, status 6
    LinkHead FreeMsgsLinkHandle;       // free descriptors of the queue's slice
    LinkHead HandedOutLinkHandle;      // handed out and not taken yet, status 10
    LinkHead FreeDataUnitsLinkHandle;  // free DataUnit (Buff) or DataFileUnitHead (Disk)
    std::int32_t MsgDesPtr;            // first row in RcvMsgDes
    std::int32_t DataFileUnitHeadPtr;  // left zero: both save modes use DataUnitPtr
    std::int32_t DataUnitPtr;          // first unit in the pool of the save mode
    std::int32_t MsgDesFileHandle;
    char MsgDesFile[kFilePathSize];
    std::int32_t DataFileHandle;
    char DataFile[kFilePathSize];
    std::int32_t NumOfMsgEvent;
    std::int32_t NumOfNetEvent;
    std::int32_t NumOfPrgEvent;
    std::int32_t LastStoreSec;
    std::int32_t StoreCount;
    std::uint8_t NeedCheckMsgGetor;    // 1: waiting getters must be checked again
    std::uint8_t Pad713;
    std::uint16_t ReadyListChanges;    // counts changes of the ready list, wrapping (rcvq_index.h)
    LinkHead ZorMsgGetorHandle;        // this queue's waiting getters
};
static_assert(sizeof(RcvQ) == 748);
static_assert(offsetof(RcvQ, RcvMsgsLinkHandle) == 0 && offsetof(RcvQ, ReadyMsgsLinkHandle) == 32 &&
              offsetof(RcvQ, FreeMsgsLinkHandle) == 64 &&
              offsetof(RcvQ, HandedOutLinkHandle) == 96 &&
              offsetof(RcvQ, FreeDataUnitsLinkHandle) == 128 && offsetof(RcvQ, MsgDesPtr) == 160 &&
              offsetof(RcvQ, DataFileUnitHeadPtr) == 164 && offsetof(RcvQ, DataUnitPtr) == 168 &&
              offsetof(RcvQ, MsgDesFileHandle) == 172 && offsetof(RcvQ, MsgDesFile) == 176 &&
              offsetof(RcvQ, DataFileHandle) == 432 && offsetof(RcvQ, DataFile) == 436 &&
              offsetof(RcvQ, NumOfMsgEvent) == 692 && offsetof(RcvQ, NumOfNetEvent) == 696 &&
              offsetof(RcvQ, NumOfPrgEvent) == 700 && offsetof(RcvQ, LastStoreSec) == 704 &&
              offsetof(RcvQ, StoreCount) == 708 && offsetof(RcvQ, NeedCheckMsgGetor) == 712 &&
              offsetof(RcvQ, ReadyListChanges) == 714 &&
              offsetof(RcvQ, ZorMsgGetorHandle) == 716);

enum class MsgTable {
    SndPersist, SndQ, RcvQ, DefaultQue, SndMsgDes, RcvMsgDes, SndFileUnitHead, RcvFileUnitHead,
    TransInfo, SndWin, RcvHistory, SndMsg, SndSys, SndRouted, SendQueue, RecvQueue, Prior,
    PriorityDes, PriorityCtl, DataUnit, RcvMsg, TopicNode, SubRecord, FreeTopicNode,
    FreeSubRecord, TopicHead, ActiveSndWin, Count
};
using MsgShmLayout = SegmentLayout<MsgTable>;

// defaultQueNum is KrnlShmHead word 4: the message segment's default-queue
// table is counted in the kernel segment's header.
bool LayOutMsgShm(const MsgShmHead& head, std::int32_t defaultQueNum, MsgShmLayout* out);

// ---------------------------------------------------------------------------
// System mutex set SEM: which member guards which tables. Members nest in
// one order only: 4, then 3, then 2, then 1, then 0; member 5 (the error
// log) is innermost (see kernel/rcvq_lock.h).

inline constexpr int kSemMembers = 10;
inline constexpr int kSemPrgTbl = 0;      // AllPrgRgs, PrgRunTbl
inline constexpr int kSemSndBuf = 1;      // SndBuf units and free list
inline constexpr int kSemRcvBuf = 2;      // RcvBuf units and free list
inline constexpr int kSemSndQue = 3;      // SND_Q lists, SndMsgDes, ANP dial-up tags
inline constexpr int kSemRcvQue = 4;      // RcvQ lists, RcvMsgDes, getters, transactions, EVENT
inline constexpr int kSemSysLog = 5;      // the error log file
inline constexpr int kSemTopic = 6;       // topic nodes, subscription records
