// The receive-queue rows of a node: the configured queues and the ones the
// start command adds (EVENT, and the publish/subscribe queues), in the row
// order every program of the node relies on.
#pragma once

#include <cstdint>
#include <vector>

#include "node/config_records.h"

inline constexpr char kEventQueueName[] = "EVENT";
inline constexpr char kDefaultPubQueueName[] = "ZOR_DefaultPubQ";
inline constexpr char kDefaultSubQueueName[] = "ZOR_DefaultSubQ";
inline constexpr char kSubCtrlQueueName[] = "ZOR_SubCtrlQ";

inline constexpr std::int32_t kEventQueRecordNum = 100;
inline constexpr std::int32_t kEventQueSpaceSize = 1000;
inline constexpr std::int32_t kDefaultPsQueRecordNum = 100;    // default publish/subscribe queues
inline constexpr std::int32_t kDefaultPsQueSpaceSize = 100;
inline constexpr std::int32_t kDefaultSubCtrlQRecordNum = 100; // without a Pub_Sub record
inline constexpr std::int32_t kDefaultMaxTopicNum = 100;
inline constexpr std::int32_t kDefaultMaxSubNum = 100;

inline constexpr std::int32_t kSaveModeBuff = 0;
inline constexpr std::int32_t kSaveModeDisk = 1;

// Buff queues keep their data in the message segment; every other queue is
// kept on disk.
inline bool IsBuffQueue(std::int32_t saveMode) { return saveMode == kSaveModeBuff; }

struct ReceiveQueueRows {
    std::vector<RecvQueueRecord> Rows;
    std::int32_t PubQueNum = 0;   // publish queues with the default one; 0 without PubSubFlag
    std::int32_t SubQueNum = 0;   // subscription queues with the default one
    std::int32_t MaxTopicNum = 0;
    std::int32_t MaxSubNum = 0;
};

// The rows of the loaded configuration (System record sys).
ReceiveQueueRows BuildReceiveQueueRows(const System& sys);

// The PriorRecords of a send queue in the loaded configuration: its own, or
// the three defaults {2, 1}, {4, 2}, {6, 4} when it has none. Empty when its
// own do not lie inside the loaded priorities or exceed ten.
std::vector<PriorRecord> SendQueuePriors(const SendQueueRecord& queue);
