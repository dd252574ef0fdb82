// Send slots: one SndMsg row per message in flight, in the message segment,
// and the request identity a message is sent under.
//
// The status tool prints the rows from its own process, so the byte layout
// is the contract. Little-endian. A window's rows start at its SndMsgPtr;
// free rows are on its FreeMsgsLinkHandle, slots in flight on their
// priority's MsgsLinkHandle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/api_records.h"
#include "node/config_records.h"
#include "node/layout.h"

// CurStatus of a slot. Blocks go out only in kSndSending.
inline constexpr std::int32_t kSndSending = 1;
inline constexpr std::int32_t kSndAllSent = 2;          // waiting for acknowledgements
inline constexpr std::int32_t kSndNeedCheck = 3;        // its block time-out ran out
inline constexpr std::int32_t kSndReloaded = 4;         // reloaded or refused: NeedCheck 1
inline constexpr std::int32_t kSndChecking = 5;
inline constexpr std::int32_t kSndReqDelayed = 7;       // the request waits a block time-out to go again
inline constexpr std::int32_t kSndWaitNextCheck = 8;

// A MsgReq pair, drawn from the node's two request counters: ordered by
// time part, then id part. -1 in both while a message has none yet.
struct MsgReq {
    std::int32_t MsgReqTime;
    std::int32_t MsgReqId;
};
static_assert(sizeof(MsgReq) == 8);
static_assert(offsetof(MsgReq, MsgReqTime) == 0 && offsetof(MsgReq, MsgReqId) == 4);

// The id part is never handed out at this value: it wraps to 0 and the time
// part grows by one.
inline constexpr std::int32_t kMsgReqIdWrap = 0x7fffffff;

// MsgReqVerifyId: a per-priority counter, consecutive on the receiver's side;
// the value after kMsgReqVerifyIdWrap - 1 (and after -1, none yet) is 0.
inline constexpr std::int32_t kMsgReqVerifyIdNone = -1;
inline constexpr std::int32_t kMsgReqVerifyIdWrap = 100000000;

struct SndMsg {
    std::int32_t Prev;                       // +0   free list or priority list links
    std::int32_t Next;                       // +4
    std::int32_t MsgIndexInSndQ;             // +8   descriptor index in the send queue
    ZORMSG_ID MsgId;                         // +12
    ZORMSG_ID CorrMsgId;                     // +20
    std::int32_t MsgReqVerifyId;             // +28  -1 none yet
    std::int32_t MsgReqTime;                 // +32  -1 none yet
    std::int32_t MsgReqId;                   // +36  -1 none yet
    std::int32_t PriorityIdx;                // +40
    std::int32_t ReportType;                 // +44  the message's report bits
    char ReportQName[kQueueNameSize];        // +48
    char Pad89[3];                           // +89
    std::int32_t CurStatus;                  // +92
    std::int32_t NeedCheck;                  // +96  1: check before sending again
    std::int32_t CheckId[2];                 // +100 the check that covers the slot
    std::int32_t BlkNum;                     // +108
    std::int32_t SndSeq;                     // +112 next block to send
    std::int32_t AckSeq;                     // +116 blocks acknowledged
    std::int32_t ReadSeq;                    // +120 next block to read from the queue
    std::int32_t RemTimeToOut;               // +124 countdown, -1 off
    std::int32_t SndWinIndex;                // +128
    // The packet buffer is the kernel's own memory: a handle into the
    // kernel's buffer table.
    std::int32_t PktBuf;                     // +132
};
static_assert(sizeof(SndMsg) == kSndMsgSize);
static_assert(offsetof(SndMsg, Prev) == 0 && offsetof(SndMsg, Next) == 4 &&
              offsetof(SndMsg, MsgIndexInSndQ) == 8 && offsetof(SndMsg, MsgId) == 12 &&
              offsetof(SndMsg, CorrMsgId) == 20 && offsetof(SndMsg, MsgReqVerifyId) == 28 &&
              offsetof(SndMsg, MsgReqTime) == 32 && offsetof(SndMsg, MsgReqId) == 36 &&
              offsetof(SndMsg, PriorityIdx) == 40 && offsetof(SndMsg, ReportType) == 44 &&
              offsetof(SndMsg, ReportQName) == 48 && offsetof(SndMsg, Pad89) == 89 &&
              offsetof(SndMsg, CurStatus) == 92 && offsetof(SndMsg, NeedCheck) == 96 &&
              offsetof(SndMsg, CheckId) == 100 && offsetof(SndMsg, BlkNum) == 108 &&
              offsetof(SndMsg, SndSeq) == 112 && offsetof(SndMsg, AckSeq) == 116 &&
              offsetof(SndMsg, ReadSeq) == 120 && offsetof(SndMsg, RemTimeToOut) == 124 &&
              offsetof(SndMsg, SndWinIndex) == 128 && offsetof(SndMsg, PktBuf) == 132);

// A slot's packet buffer holds one block: QueSndBlkSize x 1024 + this.
inline constexpr std::int32_t kSndBlkBufExtra = 277;
