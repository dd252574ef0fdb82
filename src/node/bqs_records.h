// Shared layouts of the buffer-queue system: the control segment BqsCtlShm,
// the instance segments BqsShmTbl and their records, and APP_QUE, the request
// and answer record that travels in QIN, QOUT and QAUX.
//
// Records are chained by index with the list engine; every link pair sits at
// offset 0 of its record (previous, then next), and the free lists use the
// first word as their single link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/layout.h"
#include "public/lists.h"

inline constexpr int kBqsMaxIns = 8;         // instance segments of a system
inline constexpr int kBqsMaxQue = 8;         // queues of a system (and handles of a process)
inline constexpr int kBqsSemMembers = 9;
inline constexpr int kBqsLockMember = 8;     // guards every queue operation
inline constexpr int kBqsNameSize = 256;
inline constexpr int kBqsUnitData = 512;

inline constexpr char kBqsKey = '0';         // control segment and mutex set
inline constexpr char kQinKey = 'I';         // answers that carry a received message
inline constexpr char kQoutKey = 'O';        // requests to the kernel
inline constexpr char kQauxKey = 'X';        // every other answer

// Segment id of instance i: '0' + 1 + i.
inline constexpr int BqsInsId(int i) { return kBqsKey + 1 + i; }

struct BqsIns {
    std::int32_t Used;
    std::int32_t QueNum;         // queues in this instance
    std::int32_t TypeNum;        // BqsMsgType records
    std::int32_t MsgNum;         // BqsMsg records
    std::int32_t UnitNum;        // BqsUnit records
    std::int32_t RecNum;         // 20-byte records
    LinkHead FreeType;
    LinkHead FreeMsg;
    LinkHead FreeUnit;
    LinkHead FreeRec;
};
static_assert(sizeof(BqsIns) == 152);
static_assert(offsetof(BqsIns, Used) == 0 && offsetof(BqsIns, QueNum) == 4 &&
              offsetof(BqsIns, TypeNum) == 8 && offsetof(BqsIns, MsgNum) == 12 &&
              offsetof(BqsIns, UnitNum) == 16 && offsetof(BqsIns, RecNum) == 20 &&
              offsetof(BqsIns, FreeType) == 24 && offsetof(BqsIns, FreeMsg) == 56 &&
              offsetof(BqsIns, FreeUnit) == 88 && offsetof(BqsIns, FreeRec) == 120);

struct BqsQue {
    std::int32_t Used;
    char Name[kBqsNameSize];     // the node key for QIN, QOUT and QAUX
    std::int32_t Key;            // 'I', 'O', 'X'
    std::int32_t Ins;
    std::int32_t CreatorPid;
    std::int32_t CreateTime;
    std::int32_t CurTypes, CurMsgs, CurUnits;
    std::int32_t LimTypes, LimMsgs, LimUnits;   // below 1: no limit
    std::int32_t MaxTypes, MaxMsgs, MaxUnits;   // high-water marks
    LinkHead Types;              // double list of the queue's BqsMsgType records
};
static_assert(sizeof(BqsQue) == 344);
static_assert(offsetof(BqsQue, Used) == 0 && offsetof(BqsQue, Name) == 4 &&
              offsetof(BqsQue, Key) == 260 && offsetof(BqsQue, Ins) == 264 &&
              offsetof(BqsQue, CreatorPid) == 268 && offsetof(BqsQue, CreateTime) == 272 &&
              offsetof(BqsQue, CurTypes) == 276 && offsetof(BqsQue, CurMsgs) == 280 &&
              offsetof(BqsQue, CurUnits) == 284 && offsetof(BqsQue, LimTypes) == 288 &&
              offsetof(BqsQue, LimMsgs) == 292 && offsetof(BqsQue, LimUnits) == 296 &&
              offsetof(BqsQue, MaxTypes) == 300 && offsetof(BqsQue, MaxMsgs) == 304 &&
              offsetof(BqsQue, MaxUnits) == 308 && offsetof(BqsQue, Types) == 312);

struct BqsCtlShm {
    char KeyPath[kBqsNameSize];
    std::int32_t Key;            // '0'
    std::int32_t InsNum;         // instance segments in use
    std::int32_t QueNum;         // queues in use
    BqsIns Ins[kBqsMaxIns];
    BqsQue Que[kBqsMaxQue];
};
static_assert(sizeof(BqsCtlShm) == 4236);
static_assert(offsetof(BqsCtlShm, KeyPath) == 0 && offsetof(BqsCtlShm, Key) == 256 &&
              offsetof(BqsCtlShm, InsNum) == 260 && offsetof(BqsCtlShm, QueNum) == 264 &&
              offsetof(BqsCtlShm, Ins) == 268 && offsetof(BqsCtlShm, Que) == 1484);

struct BqsUnit {
    std::int32_t Prev, Next;
    std::int32_t Seq;            // position within the message, from 0
    std::int32_t Used;           // bytes used, 1 to 512
    char Data[kBqsUnitData + 1]; // a zero byte always follows the data
    char Pad[3];
};
static_assert(sizeof(BqsUnit) == 532);
static_assert(offsetof(BqsUnit, Prev) == 0 && offsetof(BqsUnit, Next) == 4 &&
              offsetof(BqsUnit, Seq) == 8 && offsetof(BqsUnit, Used) == 12 &&
              offsetof(BqsUnit, Data) == 16 && offsetof(BqsUnit, Pad) == 529);

struct BqsMsg {
    std::int32_t Prev, Next;
    std::int32_t UnitNum;
    std::int32_t Length;         // bytes
    char Reserved[8];
    LinkHead Units;              // double list of its units, in order
};
static_assert(sizeof(BqsMsg) == 56);
static_assert(offsetof(BqsMsg, Prev) == 0 && offsetof(BqsMsg, Next) == 4 &&
              offsetof(BqsMsg, UnitNum) == 8 && offsetof(BqsMsg, Length) == 12 &&
              offsetof(BqsMsg, Reserved) == 16 && offsetof(BqsMsg, Units) == 24);

struct BqsMsgType {
    std::int32_t Prev, Next;
    std::int32_t Type;           // the QueMtype value
    std::int32_t CreateTime;
    std::int32_t WriterPid;      // the writer that created it
    char Reserved20[4];
    std::int32_t CurMsgs;
    std::int32_t CurUnits;
    char Reserved32[8];
    std::int32_t MaxMsgs;
    std::int32_t MaxMsgUnits;    // largest message seen, in units
    std::int32_t MaxUnits;
    LinkHead Recs;               // of 20-byte records: initialised, never filled
    LinkHead Msgs;               // double list of its BqsMsg records, oldest first
};
static_assert(sizeof(BqsMsgType) == 116);
static_assert(offsetof(BqsMsgType, Prev) == 0 && offsetof(BqsMsgType, Next) == 4 &&
              offsetof(BqsMsgType, Type) == 8 && offsetof(BqsMsgType, CreateTime) == 12 &&
              offsetof(BqsMsgType, WriterPid) == 16 && offsetof(BqsMsgType, Reserved20) == 20 &&
              offsetof(BqsMsgType, CurMsgs) == 24 && offsetof(BqsMsgType, CurUnits) == 28 &&
              offsetof(BqsMsgType, Reserved32) == 32 && offsetof(BqsMsgType, MaxMsgs) == 40 &&
              offsetof(BqsMsgType, MaxMsgUnits) == 44 && offsetof(BqsMsgType, MaxUnits) == 48 &&
              offsetof(BqsMsgType, Recs) == 52 && offsetof(BqsMsgType, Msgs) == 84);

// The instance's fourth pool; its records are chained free and never used.
struct BqsRec {
    std::int32_t Link;
    std::int32_t Reserved[4];
};
static_assert(sizeof(BqsRec) == 20);

// Arrays of an instance segment, in this order, each at an offset rounded up to 8.
enum class BqsInsTable { Unit, Msg, Type, Rec, Count };
using BqsInsLayout = SegmentLayout<BqsInsTable>;

// False for counts that cannot describe a segment.
bool LayOutBqsIns(std::int32_t types, std::int32_t msgs, std::int32_t units, std::int32_t recs,
                  BqsInsLayout* out);
// Byte size of an instance segment; -1 for counts that cannot describe one.
std::int64_t ComputeBqsInsSize(std::int32_t types, std::int32_t msgs, std::int32_t units,
                               std::int32_t recs);

// ---------------------------------------------------------------------------
// APP_QUE: the 88-byte request and answer record.

inline constexpr int kAppQueNameSize = 41;
inline constexpr std::int32_t kQueMtypeRequest = 1;   // requests to the kernel on QOUT
inline constexpr std::int32_t kRgsTypeBase = 10;      // answer type of a registration: RgsLoc + 10
inline constexpr std::int32_t kTimeoutWakeSession = -100;

struct APP_QUE {
    std::int32_t mtype;          // record type of this message
    std::int32_t rtype;          // record type of the answer
    std::int32_t RgsLoc;         // registration slot of the requester
    char QueName[kAppQueNameSize];
    char Pad53[3];
    std::int32_t Command;        // command code, or answer code in an answer
    std::int32_t TxFlag;
    std::int32_t timeout;        // seconds; -100 wakes a client-broker session
    std::int32_t BegRcvTime;
    std::int32_t bufHead;        // first unit of the SndBuf or RcvBuf chain, -2 none
    std::int32_t bufTail;
    std::int32_t bufNum;
    std::int32_t QueryTime;      // stamp of the request, echoed in its answer
};
static_assert(sizeof(APP_QUE) == 88);
static_assert(offsetof(APP_QUE, mtype) == 0 && offsetof(APP_QUE, rtype) == 4 &&
              offsetof(APP_QUE, RgsLoc) == 8 && offsetof(APP_QUE, QueName) == 12 &&
              offsetof(APP_QUE, Command) == 56 && offsetof(APP_QUE, TxFlag) == 60 &&
              offsetof(APP_QUE, timeout) == 64 && offsetof(APP_QUE, BegRcvTime) == 68 &&
              offsetof(APP_QUE, bufHead) == 72 && offsetof(APP_QUE, bufTail) == 76 &&
              offsetof(APP_QUE, bufNum) == 80 && offsetof(APP_QUE, QueryTime) == 84);
