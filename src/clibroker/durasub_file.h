// JmsDuraSubInfo: the durable subscriptions of the broker's JMS consumers,
// kept in the message directory across broker restarts. Exactly
// kDuraSubCount records of 376 bytes, no header, little-endian integers;
// record i at byte i x 376. The non-durable records in memory share the
// layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "node/api_records.h"

inline constexpr int kDuraSubCount = 1000;
inline constexpr std::size_t kSubNameSize = 51;    // at most 50 characters
inline constexpr std::size_t kSubTopicSize = 281;  // a JmsTopicName
inline constexpr char kDuraSubFileName[] = "JmsDuraSubInfo";

#pragma pack(push, 1)
struct JmsSubRecord {
    std::int32_t UsedNext;   // +0   list positions when last written; rebuilt at load
    std::int32_t UsedPrev;   // +4
    std::int32_t FreeNext;   // +8
    std::int32_t FreePrev;   // +12
    char SubName[kSubNameSize];    // +16  empty in a free record
    char TopicName[kSubTopicSize]; // +67  the JMS topic
    ZORMSG_ID SubId;         // +348 the kernel subscription's id
    std::int32_t Index;      // +356
    std::int32_t Durable;    // +360 1 in JmsDuraSubInfo
    std::int32_t InUse;      // +364
    std::int32_t Active;     // +368 a consumer uses it (reset at load)
    std::int32_t RegId;      // +372 that consumer's registration (-1 at load)
};
#pragma pack(pop)
static_assert(sizeof(JmsSubRecord) == 376);
static_assert(offsetof(JmsSubRecord, UsedPrev) == 4 && offsetof(JmsSubRecord, FreeNext) == 8 &&
              offsetof(JmsSubRecord, FreePrev) == 12 && offsetof(JmsSubRecord, SubName) == 16 &&
              offsetof(JmsSubRecord, TopicName) == 67 && offsetof(JmsSubRecord, SubId) == 348 &&
              offsetof(JmsSubRecord, Index) == 356 && offsetof(JmsSubRecord, Durable) == 360 &&
              offsetof(JmsSubRecord, InUse) == 364 && offsetof(JmsSubRecord, Active) == 368 &&
              offsetof(JmsSubRecord, RegId) == 372);
inline constexpr std::size_t kDuraSubFileSize = kDuraSubCount * sizeof(JmsSubRecord);

using DuraSubTable = std::array<JmsSubRecord, kDuraSubCount>;

// Error codes of the file in the broker's error log.
inline constexpr int kDuraErrOpen = 2241;
inline constexpr int kDuraErrWrite = 2242;
inline constexpr int kDuraErrRead = 2244;
inline constexpr int kDuraErrSize = 2245;

// A free record of index i (durable 1 or 0).
JmsSubRecord FreeSubRecord(int index, int durable);

// Loads the file at path into table: run-time fields reset, free records
// cleared. A missing file is created with free records. 0, or -1 (logged)
// for a file that cannot be read or created, or has another size.
int ReadSubMap(const std::string& path, DuraSubTable& table);
// Decodes the file's bytes; false for another size.
bool DecodeSubMap(std::span<const char> bytes, DuraSubTable& table);
// Writes the whole table in place of the file (a crash leaves the old file
// or the new one). 0, or -1 (logged with what).
int WriteSubMap(const std::string& path, const DuraSubTable& table, const char* what);
