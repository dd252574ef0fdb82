// The check packet (udtype UD_CHECK): a sender asks the receiver what became
// of messages it lost track of. After the UD_HEAD comes CHECK_HEAD (packet
// offsets 228..303), then MSG_CHECK entries of 36 bytes from offset 304.
//
// Byte order on the wire is mixed, and fixed by the peers: SndWinIdx, the
// CheckId pair, the ten check bases and every entry word are big-endian;
// BroadcastFlag and the two checker indexes at 296 and 300 travel
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/link/link_wire.h"

inline constexpr std::size_t kCheckHeadOffset = 228;
inline constexpr std::size_t kCheckHeadSize = 76;
inline constexpr std::int32_t kCheckEntriesOffset = 304;
inline constexpr std::int32_t kCheckEntrySize = 36;
// An entry is added only while PktLen + 36 stays within this limit.
inline constexpr std::int32_t kCheckPktLimit = 1300;
inline constexpr std::int32_t kMaxCheckEntries = 27;
static_assert(kCheckEntriesOffset + kMaxCheckEntries * kCheckEntrySize <= kCheckPktLimit &&
              kCheckEntriesOffset + (kMaxCheckEntries + 1) * kCheckEntrySize > kCheckPktLimit);

// A check base that leaves its priority alone.
inline constexpr std::int32_t kCheckBaseNone = -100;

struct CHECK_HEAD {
    std::int32_t SndWinIdx;                        // +228 sender's send window
    std::int32_t CheckId[2];                       // +232 time, +236 id: a fresh MsgReq pair
    std::int32_t BroadcastFlag;                    // +240 little-endian; 1 in a gateway's node checks
    std::int32_t CheckBase[kPriorityRowsPerQueue];        // +244 last MsgReqVerifyId issued, or kCheckBaseNone
    std::uint8_t ResetRcvStatusFlag[kPriorityRowsPerQueue];  // +284 low byte of the persistent reset flag
    std::uint8_t Pad294[2];                        // +294
    std::int32_t ClusMsgCheckerIdx;                // +296 little-endian; gateway checks only
    std::int32_t ClusNodeCheckerIdx;               // +300 little-endian; gateway checks only
};
static_assert(sizeof(CHECK_HEAD) == kCheckHeadSize);
static_assert(kCheckHeadOffset + kCheckHeadSize == kCheckEntriesOffset);
static_assert(offsetof(CHECK_HEAD, SndWinIdx) + kCheckHeadOffset == 228 &&
              offsetof(CHECK_HEAD, CheckId) + kCheckHeadOffset == 232 &&
              offsetof(CHECK_HEAD, BroadcastFlag) + kCheckHeadOffset == 240 &&
              offsetof(CHECK_HEAD, CheckBase) + kCheckHeadOffset == 244 &&
              offsetof(CHECK_HEAD, ResetRcvStatusFlag) + kCheckHeadOffset == 284 &&
              offsetof(CHECK_HEAD, Pad294) + kCheckHeadOffset == 294 &&
              offsetof(CHECK_HEAD, ClusMsgCheckerIdx) + kCheckHeadOffset == 296 &&
              offsetof(CHECK_HEAD, ClusNodeCheckerIdx) + kCheckHeadOffset == 300);

// Result of an entry in a check answer. 0 or more: the message is being
// received and block Result is expected next.
inline constexpr std::int32_t kChkNotReceived = -2;
inline constexpr std::int32_t kChkReceived = -3;
inline constexpr std::int32_t kChkRcvFailed = -4;
inline constexpr std::int32_t kChkUnanswered = -5;      // also the value an entry is sent with
inline constexpr std::int32_t kChkUnknown = -6;         // set by a gateway for entries it forwards
inline constexpr std::int32_t kChkHistoryTooSmall = -7;

struct MSG_CHECK {
    std::int32_t PriorityIdx;     // +0
    std::int32_t SndMsgIdx;       // +4
    std::int32_t MsgReqTime;      // +8
    std::int32_t MsgReqId;        // +12
    ZORMSG_ID MsgSingleId;        // +16 time, +20 id, +22 rgsLoc
    std::int32_t Result;          // +24 sent as kChkUnanswered
    std::int32_t RcvQIdx;         // +28 sent as -2
    std::int32_t RcvMsgDesIdx;    // +32 sent as -2
};
static_assert(sizeof(MSG_CHECK) == kCheckEntrySize);
static_assert(offsetof(MSG_CHECK, PriorityIdx) == 0 && offsetof(MSG_CHECK, SndMsgIdx) == 4 &&
              offsetof(MSG_CHECK, MsgReqTime) == 8 && offsetof(MSG_CHECK, MsgReqId) == 12 &&
              offsetof(MSG_CHECK, MsgSingleId) == 16 && offsetof(MSG_CHECK, Result) == 24 &&
              offsetof(MSG_CHECK, RcvQIdx) == 28 && offsetof(MSG_CHECK, RcvMsgDesIdx) == 32);

void EncodeCheckHead(const CHECK_HEAD& head, std::span<std::uint8_t, kCheckHeadSize> out);
CHECK_HEAD DecodeCheckHead(std::span<const std::uint8_t, kCheckHeadSize> in);

void EncodeMsgCheck(const MSG_CHECK& entry, std::span<std::uint8_t, sizeof(MSG_CHECK)> out);
MSG_CHECK DecodeMsgCheck(std::span<const std::uint8_t, sizeof(MSG_CHECK)> in);
