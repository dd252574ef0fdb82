// The send scheduler's tables in the message segment: one send window
// SND_WIN per send queue (same index) and ten PriorityCtl rows per window.
//
// The start command creates them and the status tool prints them from its
// own process, so the byte layout is the contract. Little-endian. The list of
// active windows, SndWinWorkList, is a LinkHead over the SND_WIN rows kept at
// the end of the message segment (links at offset 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/layout.h"
#include "public/lists.h"

// SND_WIN DestType: how the destination was found at creation.
inline constexpr std::int32_t kDestUnknown = 0;
inline constexpr std::int32_t kDestUpNode = 1;     // AdjNodeIdx is its UpNodeRecord index
inline constexpr std::int32_t kDestDnNode = 2;     // AdjNodeIdx is its DownNodeRecord index
inline constexpr std::int32_t kDestRoute = 4;      // a route names it as DestName

// RstFlag of a window or a priority.
inline constexpr std::int32_t kRstNone = 0;
inline constexpr std::int32_t kRstWanted = 1;      // a reset check goes out when RstRemTm is due
inline constexpr std::int32_t kRstSent = 2;        // reset check sent, waiting for its answer

// The system-packet budget per turn that the start command gives every queue.
inline constexpr std::int32_t kSysPktBudget = 10000;

struct SND_WIN {
    std::int32_t Prev;                   // +0   SndWinWorkList links
    std::int32_t Next;                   // +4
    std::int32_t DestType;               // +8
    std::int32_t DirectFlag;             // +12  1 on the destination's own line, 0 routed
    std::int32_t SipIndex;               // +16  line in use, -2 none
    std::int32_t AdjNodeIdx;             // +20
    std::int32_t SuspendFlag;            // +24  1 stops message sending
    std::int32_t RstFlag;                // +28
    std::int32_t RstRemTm;               // +32  reset countdown
    std::int32_t NumOfNotAck;            // +36  blocks sent on a routed line, not acknowledged
    std::int32_t NeedCheck;              // +40
    std::int32_t WaitCheckAck;           // +44  1 while a check answer is outstanding
    std::int32_t CurSndType;             // +48  -1 at creation
    std::int32_t CurSndPriorityIndex;    // +52  where the next message turn starts
    std::int32_t CurSysIdx;              // +56  where the next system turn starts, -2 none
    std::int32_t SysSent;                // +60  system packets sent in the current budget
    std::int32_t MaxMsgReqTime;          // +64  last MsgReq pair drawn for the window
    std::int32_t MaxMsgReqId;            // +68
    std::int32_t NowRouteIdx;            // +72  route in use, -2 none
    std::int32_t TurnFlag;               // +76  1 while it may still send in this pass
    LinkHead SysLinkHandle;              // +80  queued system packets (SndSys)
    LinkHead FreeMsgsLinkHandle;         // +112 free send slots (SndMsg)
    LinkHead FreeSysLinkHandle;          // +144 free system-packet slots
    std::int32_t SndMsgPtr;              // +176 first SndMsg row of the window
    std::int32_t SndSysPtr;              // +180 first SndSys row
    std::int32_t PriorityPtr;            // +184 first priority row (window x 10)
    std::int32_t Reserved188;            // +188
    std::int32_t CheckId[2];             // +192 time, id of the outstanding check
    std::int32_t NeedAnotherLine;        // +200 1 asks for another line at the next turn
    std::int32_t DestIsCluster;          // +204
};
static_assert(sizeof(SND_WIN) == kSndWinSize);
static_assert(offsetof(SND_WIN, Prev) == 0 && offsetof(SND_WIN, Next) == 4 &&
              offsetof(SND_WIN, DestType) == 8 && offsetof(SND_WIN, DirectFlag) == 12 &&
              offsetof(SND_WIN, SipIndex) == 16 && offsetof(SND_WIN, AdjNodeIdx) == 20 &&
              offsetof(SND_WIN, SuspendFlag) == 24 && offsetof(SND_WIN, RstFlag) == 28 &&
              offsetof(SND_WIN, RstRemTm) == 32 && offsetof(SND_WIN, NumOfNotAck) == 36 &&
              offsetof(SND_WIN, NeedCheck) == 40 && offsetof(SND_WIN, WaitCheckAck) == 44 &&
              offsetof(SND_WIN, CurSndType) == 48 && offsetof(SND_WIN, CurSndPriorityIndex) == 52 &&
              offsetof(SND_WIN, CurSysIdx) == 56 && offsetof(SND_WIN, SysSent) == 60 &&
              offsetof(SND_WIN, MaxMsgReqTime) == 64 && offsetof(SND_WIN, MaxMsgReqId) == 68 &&
              offsetof(SND_WIN, NowRouteIdx) == 72 && offsetof(SND_WIN, TurnFlag) == 76 &&
              offsetof(SND_WIN, SysLinkHandle) == 80 && offsetof(SND_WIN, FreeMsgsLinkHandle) == 112 &&
              offsetof(SND_WIN, FreeSysLinkHandle) == 144 && offsetof(SND_WIN, SndMsgPtr) == 176 &&
              offsetof(SND_WIN, SndSysPtr) == 180 && offsetof(SND_WIN, PriorityPtr) == 184 &&
              offsetof(SND_WIN, Reserved188) == 188 && offsetof(SND_WIN, CheckId) == 192 &&
              offsetof(SND_WIN, NeedAnotherLine) == 200 && offsetof(SND_WIN, DestIsCluster) == 204);

// One priority of a window: row PriorityPtr + priority index.
struct PriorityCtl {
    std::int32_t RstFlag;                // +0
    std::int32_t RstRemTm;               // +4
    std::int32_t SuspendFlag;            // +8  1 stops the priority
    std::int32_t LastMsgReqVerifyId;     // +12 last request counter given; the check base
    std::int32_t CurSndMsgIndex;         // +16 send slot last loaded, -2 none
    std::int32_t BlockNumSent;           // +20 blocks sent in the current budget
    std::int32_t HaveUnSentBlkFlag;      // +24 1 after a message was loaded
    LinkHead MsgsLinkHandle;             // +28 send slots in flight
};
static_assert(sizeof(PriorityCtl) == kPriorityCtlSize);
static_assert(offsetof(PriorityCtl, RstFlag) == 0 && offsetof(PriorityCtl, RstRemTm) == 4 &&
              offsetof(PriorityCtl, SuspendFlag) == 8 &&
              offsetof(PriorityCtl, LastMsgReqVerifyId) == 12 &&
              offsetof(PriorityCtl, CurSndMsgIndex) == 16 &&
              offsetof(PriorityCtl, BlockNumSent) == 20 &&
              offsetof(PriorityCtl, HaveUnSentBlkFlag) == 24 &&
              offsetof(PriorityCtl, MsgsLinkHandle) == 28);
