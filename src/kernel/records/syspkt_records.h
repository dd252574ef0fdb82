// System and routed packet slots, the default queue of every adjacent node,
// and the send counters of each send queue (SndPersist) with their file
// zor_snd_persist.
//
// All of them live in the message segment, where the status tool reads them;
// SndPersist is also the record of the file. Little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "node/config_records.h"
#include "node/layout.h"
#include "public/lists.h"

// A queued system packet (acknowledgement or check). A window's rows start at
// its SndSysPtr, a default queue's at its own.
struct SndSys {
    std::int32_t Prev;            // +0  free list or queue links
    std::int32_t Next;            // +4
    std::int32_t RemTimeToOut;    // +8  seconds it may wait, -1 forever
    std::int32_t SentFlag;        // +12 0: a sent packet leaves the queue at once
    std::int32_t PktBuf;          // +16 handle of the kernel-private packet buffer
};
static_assert(sizeof(SndSys) == kSndSysSize);
static_assert(offsetof(SndSys, Prev) == 0 && offsetof(SndSys, Next) == 4 &&
              offsetof(SndSys, RemTimeToOut) == 8 && offsetof(SndSys, SentFlag) == 12 &&
              offsetof(SndSys, PktBuf) == 16);

// One part (at most 10000 bytes) of a packet passed on toward another node.
struct SndRouted {
    std::int32_t Prev;            // +0
    std::int32_t Next;            // +4
    std::int32_t RemTimeToOut;    // +8  -1
    std::int32_t BeginFlag;       // +12 1: first part, sent as a whole packet
    std::int32_t EndFlag;         // +16 1: last part
    std::int32_t DataLen;         // +20 bytes in the buffer
    std::int32_t PktBuf;          // +24 handle of the kernel-private 10000-byte buffer
};
static_assert(sizeof(SndRouted) == kSndRoutedSize);
static_assert(offsetof(SndRouted, Prev) == 0 && offsetof(SndRouted, Next) == 4 &&
              offsetof(SndRouted, RemTimeToOut) == 8 && offsetof(SndRouted, BeginFlag) == 12 &&
              offsetof(SndRouted, EndFlag) == 16 && offsetof(SndRouted, DataLen) == 20 &&
              offsetof(SndRouted, PktBuf) == 24);

// The queues of one adjacent node's line: row d for ANP row d (1 .. U + D;
// row 0 unused).
struct DefaultQue {
    std::int32_t SndSysMax;              // +0   system-packet slots (SysBuffNum)
    std::int32_t SndRouteMax;            // +4   routed-packet slots (RouteBuffNum)
    std::int32_t SndRoutedQuotiety;      // +8   routed packets per round (RoutePrior)
    std::int32_t TurnFlag;               // +12  1 while it may still send in this pass
    std::int32_t RoutedCount;            // +16  routed packets sent in the current round
    std::int32_t SndSysPtr;              // +20  first SndSys row
    std::int32_t SndRoutedPtr;           // +24  first SndRouted row
    LinkHead FreeSysLinkHandle;          // +28
    LinkHead SysLinkHandle;              // +60  queued system packets
    LinkHead FreeRoutedLinkHandle;       // +92
    LinkHead RoutedLinkHandle;           // +124 queued routed packets
};
static_assert(sizeof(DefaultQue) == kDefaultQueSize);
static_assert(offsetof(DefaultQue, SndSysMax) == 0 && offsetof(DefaultQue, SndRouteMax) == 4 &&
              offsetof(DefaultQue, SndRoutedQuotiety) == 8 && offsetof(DefaultQue, TurnFlag) == 12 &&
              offsetof(DefaultQue, RoutedCount) == 16 && offsetof(DefaultQue, SndSysPtr) == 20 &&
              offsetof(DefaultQue, SndRoutedPtr) == 24 &&
              offsetof(DefaultQue, FreeSysLinkHandle) == 28 &&
              offsetof(DefaultQue, SysLinkHandle) == 60 &&
              offsetof(DefaultQue, FreeRoutedLinkHandle) == 92 &&
              offsetof(DefaultQue, RoutedLinkHandle) == 124);

// A default queue's packet buffers are this big (routed packets are cut to
// it).
inline constexpr std::int32_t kDefaultQueBufSize = kLineBufSize;

// Per send queue: a word per priority index asking the receiver to reset its
// receive state for that priority (carried in check packets).
struct SndPersist {
    std::int32_t ResetRcvStatusFlag[kPriorityRowsPerQueue];   // +0
    char SndQName[kQueueNameSize];                            // +40
    char Pad81[3];                                            // +81
};
static_assert(sizeof(SndPersist) == kSndPersistSize);
static_assert(offsetof(SndPersist, ResetRcvStatusFlag) == 0 &&
              offsetof(SndPersist, SndQName) == 40 && offsetof(SndPersist, Pad81) == 81);

// zor_snd_persist, in the message directory: a 21-byte head holding the
// node's request counters as the text "%d %10d" (time part, id part),
// NUL-padded, then the SndPersist record of each send queue in queue order.
inline constexpr char kSndPersistFileName[] = "zor_snd_persist";
inline constexpr std::int64_t kSndPersistHeadSize = 21;

inline constexpr std::int64_t SndPersistRecordOffset(std::int32_t queue) {
    return kSndPersistHeadSize + std::int64_t{kSndPersistSize} * queue;
}
inline constexpr std::int64_t SndPersistWordOffset(std::int32_t queue, std::int32_t priority) {
    return SndPersistRecordOffset(queue) + offsetof(SndPersist, ResetRcvStatusFlag) +
           std::int64_t{4} * priority;
}

// The head text of counters (time part, id part), NUL-padded. A ten-digit
// time part already fills the 21 bytes with the id part, so the text is
// formatted in a larger buffer and cut to the head's size.
inline std::array<char, kSndPersistHeadSize> SndPersistHeadText(std::int32_t time, std::int32_t id) {
    char text[64] = {};
    std::snprintf(text, sizeof text, "%d %10d", time, id);
    std::array<char, kSndPersistHeadSize> head{};
    for (std::size_t i = 0; i < head.size(); ++i) head[i] = text[i];
    return head;
}
