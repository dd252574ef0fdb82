// Send and receive buffer chains.
//
// Message contents never travel through the buffer queues: a request or an
// answer names a chain of 1036-byte units of the SndBuf or RcvBuf pool in the
// API segment. The first unit begins with the 308-byte ZORMSG_INFO (and the
// 268-byte ZORPS_INFO for publish/subscribe messages); every unit but the
// last is full. The same unit layout holds message data in the message
// segment and is the record of every queue data file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "node/api_records.h"
#include "node/bqs_records.h"
#include "node/layout.h"
#include "public/lists.h"

inline constexpr int kUnitDataSize = 1024;

struct DataUnit {
    char data[1024];  // +0
    int32_t Prev;     // +1024 previous unit of the chain; the free list's link
    int32_t Next;     // +1028 next unit of the chain
    int32_t Len;      // +1032 bytes used in this unit
};
inline constexpr int kDataUnitLinkOffset = 1024;
static_assert(sizeof(DataUnit) == kDataUnitSize);
static_assert(offsetof(DataUnit, data) == 0 && offsetof(DataUnit, Prev) == 1024 &&
              offsetof(DataUnit, Next) == 1028 && offsetof(DataUnit, Len) == 1032);

// The Next word of a unit on its pool's free list (a single list linked by
// Prev leaves Next unused): a release refuses a chain holding such a unit,
// so a chain released twice is caught by looking at its own units.
inline constexpr int32_t kUnitReleased = -3;

// Bytes of heads in a chain's first unit.
inline constexpr int kChainHeadSize = kZorMsgInfoSize;
inline constexpr int kChainPsHeadSize = kZorMsgInfoSize + kZorPsInfoSize;

// Pool numbers of WriteBuffer and ReadBuffer.
inline constexpr int kSndBufPool = 0;
inline constexpr int kRcvBufPool = 1;

// One pool of units: its array, its free list (a single list whose link is
// the Prev word; its Limit is the pool's size) and the SEM member that
// guards both.
struct BufPool {
    DataUnit* units = nullptr;
    LinkHead* freeHead = nullptr;
    int semSet = -1;
    int member = 0;            // 1 SndBuf, 2 RcvBuf
    const char* name = "";     // "SndBuf" or "RcvBuf"
};

// A chain in flight: what APP_QUE carries in bufHead, bufTail and bufNum.
struct BufChain {
    int32_t head = kNoLink;
    int32_t tail = kNoLink;
    int32_t num = 0;
};

// Units needed for a message of `length` data bytes, with or without
// ZORPS_INFO; -1 for a negative length.
int ChainUnits(int64_t length, bool withPsInfo);

// Builds a chain in the pool: the info records, then `length` data bytes
// (none copied when data is null: the units stay zero). 0, or -1 when the
// member cannot be taken (218) or the pool has too few free units (2); then
// nothing is taken. taken, when given, learns the chain's head as soon as
// its units are taken, before they are filled and while the pool's member
// is still held: a writer killed at any point after can have recorded whose
// they are. It must therefore take no lock and make no system call (a plain
// store into the writer's own record), or it could wait on the pool's
// member, or invert the order of locks with the monitor's clean-up.
int WriteChain(const BufPool& pool, const ZORMSG_INFO* info, const ZORPS_INFO* psinfo,
               const char* data, int length, BufChain& chain,
               const std::function<void(std::int32_t head)>& taken = nullptr);

// Takes n units (n >= 1) off the pool's free list as one chain, linked in
// order, whole or not at all; taken hears its head while the pool is still
// locked. The units are the caller's to fill outside the lock. 0, -1 when the
// member cannot be taken, -2 when the pool is short of units (nothing
// logged).
int TakeChain(const BufPool& pool, int n, BufChain& chain,
              const std::function<void(std::int32_t head)>& taken = nullptr);

// Checks a message chain another process wrote into the pool (units holding
// `capacity` records) the way ReadChain does, without copying or releasing:
// the units in chain order, the first holding at least headSize bytes. False
// (order empty) when it is not such a chain.
bool CheckMessageChain(const DataUnit* units, int capacity, const BufChain& chain, int headSize,
                       std::vector<int>& order);

// Copies the message of a chain out and releases the chain. The chain comes
// from another process: it is checked whole before anything is copied (see
// CheckChain), and the data must fit `data`. 0; -1 when the chain is bad
// (nothing released) or the data does not fit (nothing released: the caller
// still owns the chain).
int ReadChain(const BufPool& pool, ZORMSG_INFO* info, ZORPS_INFO* psinfo, std::span<char> data,
              int* length, const BufChain& chain);
// The copy of ReadChain alone: the chain stays the caller's, to release.
int CopyChain(const BufPool& pool, ZORMSG_INFO* info, ZORPS_INFO* psinfo, std::span<char> data,
              int* length, const BufChain& chain);

// Returns every unit of a chain to its pool, zeroed. 0, or -1 when the member
// cannot be taken or the chain is not a well-formed chain of this pool, or
// was released already (then nothing is released). Costs the chain's length,
// whatever the pool's size, and allocates nothing.
int ReleaseChain(const BufPool& pool, const BufChain& chain);

// Zeroes count units and chains them all into the free list, marked
// released. 0, or -1 for bad arguments.
int InitBufPool(DataUnit* units, LinkHead* freeHead, int count);

// The process's pools (after zoinit): pool 0 SndBuf, 1 RcvBuf.
BufPool ProcessBufPool(int pool);

// The calls of the other node programs, over the process's pools.
// WriteBuffer stores the chain in que->bufHead, bufTail and bufNum.
int WriteBuffer(int pool, const ZORMSG_INFO* info, const ZORPS_INFO* psinfo, const char* data,
                int length, APP_QUE* que);
int ReadBuffer(int pool, ZORMSG_INFO* info, ZORPS_INFO* psinfo, std::span<char> data,
               int* length, const APP_QUE* que);
// Units is the pool's record 0; SndBuf's units are guarded by member 1, any
// other pool's by member 2. The chain head's Head, Tail and Num name the
// chain; freeHead's Limit is the pool's size.
int ReleaseBuffer(DataUnit* units, LinkHead* chain, LinkHead* freeHead);
