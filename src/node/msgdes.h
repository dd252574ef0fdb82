// Message descriptors: one 432-byte MsgDes per queued message, in the message
// segment and, for persistent queues, as a record of the queue's descriptor
// file. The same bytes serve both, so the layout is fixed to the byte (every
// field on its natural alignment: no packing needed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/api_records.h"
#include "node/layout.h"
#include "public/lists.h"

// Side-specific words of a receive-queue descriptor (offset 344).
struct MsgDesRcvWords {
    int32_t RcvSeq;            // +344
    int32_t AckCode;           // +348
    int32_t InAckMsgsLink;     // +352
    int32_t SipIdx;            // +356
    char SndQName[41];         // +360 the sender's send queue
    char Pad401[3];            // +401
    int32_t SndBlkSize;        // +404
    int32_t WriteUnitIndex;    // +408
    int32_t WriteOffset;       // +412
    int32_t RcvIdx;            // +416
    int32_t KrnlWord420;       // +420
};
static_assert(sizeof(MsgDesRcvWords) == 80);

// Side-specific words of a send-queue descriptor (offset 344).
struct MsgDesSndWords {
    int32_t SentAllFlag;       // +344
    int32_t PriorityDesIndex;  // +348
    int64_t ReadLoc;           // +352
    int32_t KrnlWords360[16];  // +360 kernel working words
};
static_assert(sizeof(MsgDesSndWords) == 80);

struct MsgDes {
    int32_t Prev;              // +0   queue list links, -2 none
    int32_t Next;              // +4
    int32_t RcvMsgIdPrev;      // +8   received-id list links (receive side)
    int32_t RcvMsgIdNext;      // +12
    int32_t BegTime;           // +16  time stored
    int32_t BegSeq;            // +20  messages stored before it in that second
    int32_t TxGetTime;         // +24  got in a transaction: when; handed out: its reader's login time
    int32_t SndWinIdx;         // +28
    int32_t SndMsgIdx;         // +32
    int32_t udtype;            // +36
    int32_t EventType;         // +40
    int32_t TxDeleted;         // +44  1 while an open transaction's delete holds it
    ZORMSG_ID MsgId;           // +48
    ZORMSG_ID CorrMsgId;       // +56
    char SrcNode[21];          // +64
    char Pad85[3];             // +85
    int32_t MsgReqTime;        // +88
    int32_t MsgReqId;          // +92
    int32_t KrnlWord96;        // +96
    int32_t RemoveFlag;        // +100
    int32_t CompressFlag;      // +104
    int32_t CryptFlag;         // +108
    int32_t BigPktFlag;        // +112
    int32_t FuncFlag;          // +116
    int32_t Log;               // +120 1 = persistent
    int32_t ReaderPid;         // +124 handed out: its reader's process
    int64_t MsgSize;           // +128
    int32_t Expire;            // +136 seconds of life from BegTime, negative none
    int32_t prior;             // +140
    int32_t RollbackNum;       // +144
    char MsgName[49];          // +148
    char Pad197[3];            // +197
    int32_t ReportType;        // +200
    char ReportQName[41];      // +204
    char Pad245[3];            // +245
    LinkHead UnitsLinkHandle;  // +248 the message's units (double list)
    int32_t FileFp;            // +280 -1 when free
    int32_t TxId;              // +284
    int32_t Status;            // +288
    int32_t BlkNum;            // +292
    char QueName[41];          // +296
    char Pad337[7];            // +337
    union {
        MsgDesRcvWords Rcv;
        MsgDesSndWords Snd;
    };                         // +344
    uint32_t ChkSum;           // +424 sum of the bytes 0..423
    int32_t Reserved428;       // +428
};
static_assert(sizeof(MsgDes) == kMsgDesSize);
static_assert(offsetof(MsgDes, Prev) == 0 && offsetof(MsgDes, Next) == 4 &&
              offsetof(MsgDes, RcvMsgIdPrev) == 8 && offsetof(MsgDes, RcvMsgIdNext) == 12 &&
              offsetof(MsgDes, BegTime) == 16 && offsetof(MsgDes, BegSeq) == 20 &&
              offsetof(MsgDes, TxGetTime) == 24 && offsetof(MsgDes, SndWinIdx) == 28 &&
              offsetof(MsgDes, SndMsgIdx) == 32 && offsetof(MsgDes, udtype) == 36 &&
              offsetof(MsgDes, EventType) == 40 && offsetof(MsgDes, TxDeleted) == 44 &&
              offsetof(MsgDes, MsgId) == 48 && offsetof(MsgDes, CorrMsgId) == 56 &&
              offsetof(MsgDes, SrcNode) == 64 && offsetof(MsgDes, MsgReqTime) == 88 &&
              offsetof(MsgDes, MsgReqId) == 92 && offsetof(MsgDes, KrnlWord96) == 96 &&
              offsetof(MsgDes, RemoveFlag) == 100 && offsetof(MsgDes, CompressFlag) == 104 &&
              offsetof(MsgDes, CryptFlag) == 108 && offsetof(MsgDes, BigPktFlag) == 112 &&
              offsetof(MsgDes, FuncFlag) == 116 && offsetof(MsgDes, Log) == 120 &&
              offsetof(MsgDes, ReaderPid) == 124 && offsetof(MsgDes, MsgSize) == 128 &&
              offsetof(MsgDes, Expire) == 136 && offsetof(MsgDes, prior) == 140 &&
              offsetof(MsgDes, RollbackNum) == 144 && offsetof(MsgDes, MsgName) == 148 &&
              offsetof(MsgDes, ReportType) == 200 && offsetof(MsgDes, ReportQName) == 204 &&
              offsetof(MsgDes, UnitsLinkHandle) == 248 && offsetof(MsgDes, FileFp) == 280 &&
              offsetof(MsgDes, TxId) == 284 && offsetof(MsgDes, Status) == 288 &&
              offsetof(MsgDes, BlkNum) == 292 && offsetof(MsgDes, QueName) == 296 &&
              offsetof(MsgDes, Rcv) == 344 && offsetof(MsgDes, Snd) == 344 &&
              offsetof(MsgDes, ChkSum) == 424 && offsetof(MsgDes, Reserved428) == 428);
static_assert(offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, RcvSeq) == 344 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, AckCode) == 348 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, InAckMsgsLink) == 352 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, SipIdx) == 356 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, SndQName) == 360 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, SndBlkSize) == 404 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, WriteUnitIndex) == 408 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, WriteOffset) == 412 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, RcvIdx) == 416 &&
              offsetof(MsgDes, Rcv) + offsetof(MsgDesRcvWords, KrnlWord420) == 420);
static_assert(offsetof(MsgDes, Snd) + offsetof(MsgDesSndWords, SentAllFlag) == 344 &&
              offsetof(MsgDes, Snd) + offsetof(MsgDesSndWords, PriorityDesIndex) == 348 &&
              offsetof(MsgDes, Snd) + offsetof(MsgDesSndWords, ReadLoc) == 352 &&
              offsetof(MsgDes, Snd) + offsetof(MsgDesSndWords, KrnlWords360) == 360);

// Bytes covered by the checksum.
inline constexpr int kMsgDesSumBytes = 424;

// Descriptor statuses (the lists that hold them are the kernel's).
inline constexpr int32_t kMsgFree = 0;
inline constexpr int32_t kMsgWaiting = 1;
inline constexpr int32_t kMsgSending = 2;
inline constexpr int32_t kMsgWaitRes = 3;
inline constexpr int32_t kMsgReceiving = 5;
inline constexpr int32_t kMsgReady = 6;
inline constexpr int32_t kMsgTxPut = 8;
inline constexpr int32_t kMsgTxGet = 9;
// Handed out to a reader outside a transaction and not taken yet: TxId
// names the reader's registration row, ReaderPid and TxGetTime its login.
// The message keeps its descriptor and units until the reader takes it, and
// goes back to the front of its queue when the reader is gone or at start.
inline constexpr int32_t kMsgHandedOut = 10;

// Expire counts a message's life from BegTime, in memory as in its stored
// record, so that its deadline stays put while it waits. The second at which
// a message with a life (Expire 0 or more) has run out.
constexpr int32_t ExpiryDeadline(int32_t expire, int32_t begTime) {
    const int64_t deadline = int64_t{begTime} + expire;
    return deadline > INT32_MAX ? INT32_MAX : static_cast<int32_t>(deadline);
}
// The life left at now: Expire itself when negative (none), else the seconds
// to the deadline, not below 0.
constexpr int32_t RemainingLife(int32_t expire, int32_t begTime, int32_t now) {
    if (expire < 0) return expire;
    const int64_t left = int64_t{ExpiryDeadline(expire, begTime)} - now;
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

// The life a message takes along to another node: what is left at now, at
// least a second for one with a life that has not been expired here yet.
constexpr int32_t LifeToPass(int32_t expire, int32_t begTime, int32_t now) {
    const int32_t left = RemainingLife(expire, begTime, now);
    return expire > 0 && left == 0 ? 1 : left;
}

// The unsigned 32-bit sum of the bytes 0..423.
uint32_t MsgDesChkSum(const MsgDes* des);

// True for a file record worth reloading: Status one of 1..6, 8, 9, 10 and the
// checksum right.
bool MsgDesValid(const MsgDes* des);

// Unlinks record i from one double list and appends it to another; when the
// append fails, i goes back to the end of the first list. 0 or -1.
int MoveListNode(MsgDes* table, int i, LinkHead* from, LinkHead* to);

// Orders two message ids: RgsLoc, then time, then id. -1, 0 or 1.
int MsgId_Cmp(const ZORMSG_ID* a, const ZORMSG_ID* b);
