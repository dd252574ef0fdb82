// The records and result codes of the configuration API library Zorconfapi.
//
// Callers outside the system fill and read these records, so their byte
// layout is the library's binary interface: little-endian, int32 fields on
// 4-byte boundaries, NUL-terminated texts in fixed fields. A text that fills
// its whole field (no NUL inside it) is refused, never cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/config_records.h"

// The result of every call of the library.
using ConfApiResult = std::int32_t;
// Success is zero and the failures are distinct negative numbers, so a caller may test for a value
// below zero. The numbers belong to the binary interface: renumbering one changes its meaning for
// callers already built.
inline constexpr ConfApiResult kConfOk = 0;
// A null argument, no configuration open, a bad environment or an unreadable
// file (open), a failed write or rename (close).
inline constexpr ConfApiResult kConfFailed = -1;
// No record with that name or number; a configuration file with errors (open).
inline constexpr ConfApiResult kConfNotFound = -2;
// Returned by the add calls when the key is taken: the name, or ProgramNo for a program.
inline constexpr ConfApiResult kConfExists = -3;
inline constexpr ConfApiResult kConfNoMemory = -4;
// An add would pass a limit of the System record, or, for a topic, MaxTopicNum of the Pub_Sub
// record.
inline constexpr ConfApiResult kConfFull = -5;
inline constexpr ConfApiResult kConfReferenced = -6;
// The argument was readable but its content was refused, for instance an unknown ProgramFlag, a
// route through a node that does not exist, or a PriorNo outside 1 to 10.
inline constexpr ConfApiResult kConfInvalid = -7;

// Three API records have the layout of their configuration record.
using ConfRcvQ = RecvQueueRecord;
using ConfCluster = ClusterQueueRecord;
using ConfPubSub = Pub_Sub;

#pragma pack(push, 1)

// The layout adds up to 28 numbers (112 bytes), the 256-byte event text and 8 more numbers (32
// bytes), 400 in all. The text length is a multiple of 4, so the numbers behind it stay aligned
// without padding.
struct ConfSys {
    // The System field of this name is the limit zor_addprg tests. SendQueNum, RouteNum, UpNodeNum
    // and DnNodeNum play the same part for their own add calls.
    std::int32_t ProgramNum;         // +0
    std::int32_t ProcessNum;         // +4
    std::int32_t ZcliProcNum;        // +8
    std::int32_t SendQueNum;         // +12
    // One limit for receive, publish and subscription queues together.
    std::int32_t RecvQueNum;         // +16
    std::int32_t RouteNum;           // +20
    std::int32_t UpNodeNum;          // +24
    std::int32_t DnNodeNum;          // +28
    std::int32_t NetNodeNum;         // +32
    std::int32_t NetSndQueNum;       // +36
    std::int32_t RcvHistoryMsgNum;   // +40
    std::int32_t MaxClusMsgNum;      // +44
    std::int32_t MaxClusNodeNum;     // +48
    std::int32_t ClusMsgTimeout;     // +52
    std::int32_t QINNum;             // +56
    std::int32_t QOUTNum;            // +60
    std::int32_t QAUXNum;            // +64
    std::int32_t SendBufferNum;      // +68
    std::int32_t RecvBufferNum;      // +72
    std::int32_t LogLevel;           // +76
    std::int32_t DebugMode;          // +80
    std::int32_t DebugLevel;         // +84
    std::int32_t LogSize;            // +88
    std::int32_t MinDiskSize;        // +92
    std::int32_t MaxPktSize;         // +96
    std::int32_t GateWay;            // +100
    std::int32_t TimeV;              // +104
    std::int32_t QueSendNum;         // +108
    // Any text here makes zor_setsys parse the keywords and require an EVENT receive queue with
    // QueSaveMode 1, which it tries to add if there is none. An empty text skips both steps. The
    // NUL leaves room for 255 characters.
    char SystemEvent[256];           // +112
    std::int32_t EventContentSize;   // +368
    std::int32_t ListenPort;         // +372
    std::int32_t SuperviseFlag;      // +376
    std::int32_t ClientFlag;         // +380
    std::int32_t PubSubFlag;         // +384
    std::int32_t RollbackNum;        // +388
    std::int32_t LargeMsgSize;       // +392
    std::int32_t DupFileRenameFlag;  // +396
};

// These fields live in the System record. zor_setsys copies them over from the current record, so
// changing the system values does not lose the node's identity. With texts alone, 21 + 13 + 17 =
// 51 bytes, no padding is needed.
struct ConfSelfNode {
    char LocalNodeName[21];          // +0
    char LocalAliasName[13];         // +21
    // Holds 16 characters and the NUL. zor_setselfnode refuses a text that IsNodePasswordText does
    // not accept, so a password must already be in its hashed form.
    char LocalPassword[17];          // +34 empty or a NodePasswordHash text
};

struct ConfUpNode {
    char UpName[21];                 // +0
    char NodeIP[21];                 // +21
    // Packing is 1, so the compiler inserts no gaps and padding has to be spelled out. The two
    // names end at 21 + 21 = 42, and two bytes bring ConnPort to 44.
    std::uint8_t Pad42[2];           // +42
    std::int32_t ConnPort;           // +44
    // A digit character, not a number: LAN100M is '0', which is 48 in ASCII, so a zeroed record
    // does not select it.
    char LineType;                   // +48 '0' LAN100M, '1' LAN10M, '2' DYCON, '3' DIAL
    char UserName[21];               // +49
    char PassWord[21];               // +70 dial-up password
    // LineType and the two texts end at 48 + 1 + 21 + 21 = 91, so one byte brings DeadTime to 92.
    std::uint8_t Pad91;              // +91
    std::int32_t DeadTime;           // +92
    std::int32_t BeatTime;           // +96
    std::int32_t ConnTime;           // +100
    std::int32_t ConnWaitTime;       // +104
    std::int32_t SendBlock;          // +108
    std::int32_t RecvBlock;          // +112
    std::int32_t SendBuf;            // +116
    std::int32_t RecvBuf;            // +120
    std::int32_t RouteFlag;          // +124
    std::int32_t RouteBuffNum;       // +128
    std::int32_t RoutePrior;         // +132
    std::int32_t SysBuffNum;         // +136
    char SecurityExitFlag[30];       // +140
    // Rounds the size from 170 to 172, a multiple of 4. In an array the numbers of the next record
    // then stay aligned too: its ConnPort lies at 172 + 44 = 216.
    std::uint8_t Pad170[2];          // +170
};

// Carries neither DownNodeIP nor DownConnPort.
struct ConfDnNode {
    char DownName[21];               // +0
    char DownPassword[17];           // +21 empty or a NodePasswordHash text
    // The texts end at 21 + 17 = 38, and two bytes bring RegTime to 40.
    std::uint8_t Pad38[2];           // +38
    std::int32_t RegTime;            // +40
    std::int32_t DownStatus;         // +44 0 Active, 1 Pause, 2 Error
    std::int32_t RouteFlag;          // +48
    std::int32_t RouteBuffNum;       // +52
    std::int32_t RoutePrior;         // +56
    std::int32_t SysBuffNum;         // +60
};

struct ConfRoute {
    char DestName[21];               // +0
    // Must name an existing up-node or down-node when the route is added.
    char RouteNodeName[21];          // +21
};

// QueSndMsgNum comes third here, sixth in SendQueueRecord.
struct ConfSndQ {
    char QueSndName[41];             // +0
    // zor_addsndq wants the exact name of a node or the exact DestName text of a route. A name
    // that merely fits a route's pattern gives kConfInvalid.
    char QueDestNode[21];            // +41
    // The 22nd byte takes the place of a padding field: 62 + 22 = 84, where the numbers start
    // aligned. Shortening the field to 21 would shift every number behind it.
    char QueRcvName[22];             // +62 at most 21 characters here (40 in the file)
    std::int32_t QueRecordNum;       // +84
    std::int32_t QueSpaceSize;       // +88
    // Because of its different place, the numbers cannot be block-copied between this record and
    // SendQueueRecord; they have to go field by field.
    std::int32_t QueSndMsgNum;       // +92
    std::int32_t QueSndBlkSize;      // +96
    std::int32_t QueSndBlkTimeout;   // +100
    std::int32_t QueSndBlkNum;       // +104
    std::int32_t QueSysQNum;         // +108
    std::int32_t QueSaveMode;        // +112 0 Buff, 1 Disk
};

struct ConfPrg {
    // The key of the program calls. Get, set and delete find a program by this number, not by its
    // alias or name.
    std::int32_t ProgramNo;          // +0
    char ProgramAlias[9];            // +4
    // Follows the 9-byte alias directly, so an alias has at most 8 characters; a ninth would take
    // the place of its NUL.
    char ProgramFlag;                // +13 'C' Client, 'K' Trig, 'P' Period, 'T' Time
    // Brings ProgramMaxNum from 14 to 16. The two closing texts need no padding, as 20 + 21 + 31 =
    // 72 is already a multiple of 4.
    std::uint8_t Pad14[2];           // +14
    std::int32_t ProgramMaxNum;      // +16
    char ProgramPara[21];            // +20
    char ProgramName[31];            // +41
};

// Publish and subscription queues alike.
struct ConfPubSubQ {
    char Name[41];                   // +0
    // Brings QueRecordNum from 41 to 44.
    std::uint8_t Pad41[3];           // +41
    std::int32_t QueRecordNum;       // +44
    std::int32_t QueSpaceSize;       // +48
};

struct ConfTopic {
    // Room for 256 characters and the NUL. A topic of 256 characters fits; one of 257 leaves no
    // NUL in the field and is refused.
    char TopicName[257];             // +0
};

#pragma pack(pop)

// --- layout pins -----------------------------------------------------------

static_assert(sizeof(ConfSys) == 400);
// The size alone would not notice two int32 fields changing places, since the record would still
// have 400 bytes. Pinning each offset turns such a swap into a build error.
static_assert(offsetof(ConfSys, ProgramNum) == 0);
static_assert(offsetof(ConfSys, ProcessNum) == 4);
static_assert(offsetof(ConfSys, ZcliProcNum) == 8);
static_assert(offsetof(ConfSys, SendQueNum) == 12);
static_assert(offsetof(ConfSys, RecvQueNum) == 16);
static_assert(offsetof(ConfSys, RouteNum) == 20);
static_assert(offsetof(ConfSys, UpNodeNum) == 24);
static_assert(offsetof(ConfSys, DnNodeNum) == 28);
static_assert(offsetof(ConfSys, NetNodeNum) == 32);
static_assert(offsetof(ConfSys, NetSndQueNum) == 36);
static_assert(offsetof(ConfSys, RcvHistoryMsgNum) == 40);
static_assert(offsetof(ConfSys, MaxClusMsgNum) == 44);
static_assert(offsetof(ConfSys, MaxClusNodeNum) == 48);
static_assert(offsetof(ConfSys, ClusMsgTimeout) == 52);
static_assert(offsetof(ConfSys, QINNum) == 56);
static_assert(offsetof(ConfSys, QOUTNum) == 60);
static_assert(offsetof(ConfSys, QAUXNum) == 64);
static_assert(offsetof(ConfSys, SendBufferNum) == 68);
static_assert(offsetof(ConfSys, RecvBufferNum) == 72);
static_assert(offsetof(ConfSys, LogLevel) == 76);
static_assert(offsetof(ConfSys, DebugMode) == 80);
static_assert(offsetof(ConfSys, DebugLevel) == 84);
static_assert(offsetof(ConfSys, LogSize) == 88);
static_assert(offsetof(ConfSys, MinDiskSize) == 92);
static_assert(offsetof(ConfSys, MaxPktSize) == 96);
static_assert(offsetof(ConfSys, GateWay) == 100);
static_assert(offsetof(ConfSys, TimeV) == 104);
static_assert(offsetof(ConfSys, QueSendNum) == 108);
static_assert(offsetof(ConfSys, SystemEvent) == 112);
// Guards the length of SystemEvent: 112 + 256 = 368. A longer or shorter text would move this
// field and those after it.
static_assert(offsetof(ConfSys, EventContentSize) == 368);
static_assert(offsetof(ConfSys, ListenPort) == 372);
static_assert(offsetof(ConfSys, SuperviseFlag) == 376);
static_assert(offsetof(ConfSys, ClientFlag) == 380);
static_assert(offsetof(ConfSys, PubSubFlag) == 384);
static_assert(offsetof(ConfSys, RollbackNum) == 388);
static_assert(offsetof(ConfSys, LargeMsgSize) == 392);
static_assert(offsetof(ConfSys, DupFileRenameFlag) == 396);

// An odd size is intended here: without numbers in the record, nothing has to be aligned.
static_assert(sizeof(ConfSelfNode) == 51);
static_assert(offsetof(ConfSelfNode, LocalNodeName) == 0);
static_assert(offsetof(ConfSelfNode, LocalAliasName) == 21);
static_assert(offsetof(ConfSelfNode, LocalPassword) == 34);

// If the packing were lost, this record would keep its size, because its padding is explicit.
// Records of mixed texts and numbers rely on those pad fields, so they are pinned as well.
static_assert(sizeof(ConfUpNode) == 172);
static_assert(offsetof(ConfUpNode, UpName) == 0);
static_assert(offsetof(ConfUpNode, NodeIP) == 21);
static_assert(offsetof(ConfUpNode, Pad42) == 42);
static_assert(offsetof(ConfUpNode, ConnPort) == 44);
static_assert(offsetof(ConfUpNode, LineType) == 48);
static_assert(offsetof(ConfUpNode, UserName) == 49);
static_assert(offsetof(ConfUpNode, PassWord) == 70);
static_assert(offsetof(ConfUpNode, Pad91) == 91);
static_assert(offsetof(ConfUpNode, DeadTime) == 92);
static_assert(offsetof(ConfUpNode, BeatTime) == 96);
static_assert(offsetof(ConfUpNode, ConnTime) == 100);
static_assert(offsetof(ConfUpNode, ConnWaitTime) == 104);
static_assert(offsetof(ConfUpNode, SendBlock) == 108);
static_assert(offsetof(ConfUpNode, RecvBlock) == 112);
static_assert(offsetof(ConfUpNode, SendBuf) == 116);
static_assert(offsetof(ConfUpNode, RecvBuf) == 120);
static_assert(offsetof(ConfUpNode, RouteFlag) == 124);
static_assert(offsetof(ConfUpNode, RouteBuffNum) == 128);
static_assert(offsetof(ConfUpNode, RoutePrior) == 132);
static_assert(offsetof(ConfUpNode, SysBuffNum) == 136);
static_assert(offsetof(ConfUpNode, SecurityExitFlag) == 140);
static_assert(offsetof(ConfUpNode, Pad170) == 170);

static_assert(sizeof(ConfDnNode) == 64);
static_assert(offsetof(ConfDnNode, DownName) == 0);
static_assert(offsetof(ConfDnNode, DownPassword) == 21);
static_assert(offsetof(ConfDnNode, Pad38) == 38);
static_assert(offsetof(ConfDnNode, RegTime) == 40);
static_assert(offsetof(ConfDnNode, DownStatus) == 44);
static_assert(offsetof(ConfDnNode, RouteFlag) == 48);
static_assert(offsetof(ConfDnNode, RouteBuffNum) == 52);
static_assert(offsetof(ConfDnNode, RoutePrior) == 56);
static_assert(offsetof(ConfDnNode, SysBuffNum) == 60);

static_assert(sizeof(ConfRoute) == 42);
static_assert(offsetof(ConfRoute, DestName) == 0);
static_assert(offsetof(ConfRoute, RouteNodeName) == 21);

static_assert(sizeof(ConfSndQ) == 116);
static_assert(offsetof(ConfSndQ, QueSndName) == 0);
static_assert(offsetof(ConfSndQ, QueDestNode) == 41);
static_assert(offsetof(ConfSndQ, QueRcvName) == 62);
static_assert(offsetof(ConfSndQ, QueRecordNum) == 84);
static_assert(offsetof(ConfSndQ, QueSpaceSize) == 88);
static_assert(offsetof(ConfSndQ, QueSndMsgNum) == 92);
static_assert(offsetof(ConfSndQ, QueSndBlkSize) == 96);
static_assert(offsetof(ConfSndQ, QueSndBlkTimeout) == 100);
static_assert(offsetof(ConfSndQ, QueSndBlkNum) == 104);
static_assert(offsetof(ConfSndQ, QueSysQNum) == 108);
static_assert(offsetof(ConfSndQ, QueSaveMode) == 112);

// This type and the next two are aliases of configuration records. A change of size made there for
// the configuration's sake stops the build here, before it can reach outside callers.
static_assert(sizeof(ConfRcvQ) == 64);
static_assert(sizeof(ConfCluster) == 92);
static_assert(sizeof(ConfPubSub) == 12);

static_assert(sizeof(ConfPrg) == 72);
static_assert(offsetof(ConfPrg, ProgramNo) == 0);
static_assert(offsetof(ConfPrg, ProgramAlias) == 4);
static_assert(offsetof(ConfPrg, ProgramFlag) == 13);
static_assert(offsetof(ConfPrg, Pad14) == 14);
static_assert(offsetof(ConfPrg, ProgramMaxNum) == 16);
static_assert(offsetof(ConfPrg, ProgramPara) == 20);
static_assert(offsetof(ConfPrg, ProgramName) == 41);

static_assert(sizeof(ConfPubSubQ) == 52);
static_assert(offsetof(ConfPubSubQ, Name) == 0);
static_assert(offsetof(ConfPubSubQ, Pad41) == 41);
static_assert(offsetof(ConfPubSubQ, QueRecordNum) == 44);
static_assert(offsetof(ConfPubSubQ, QueSpaceSize) == 48);

// With char fields alone the record has no alignment to keep, so it stays at 257 bytes and is not
// rounded to 260.
static_assert(sizeof(ConfTopic) == 257);
static_assert(offsetof(ConfTopic, TopicName) == 0);
