// The client broker's configuration records. One byte layout serves the
// record arrays of the process, the binary files KeshCliBroker.bin and
// KeshJndi.bin, and the copies in the broker's shared memory: packed, every
// offset pinned, integers 32-bit little-endian, strings NUL-terminated in
// fixed fields.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kJmsNameSize = 65;         // JmsQueueName, NickName
inline constexpr std::size_t kJmsTopicNameSize = 281;   // JmsTopicName, Content
inline constexpr std::size_t kZorQueueNameSize = 41;
inline constexpr std::size_t kZorTopicNameSize = 257;
inline constexpr std::size_t kJmsNodeNameSize = 21;

// JmsQueueType
inline constexpr std::int32_t kJmsQueueRecv = 0;  // a JMS consumer receives from it
inline constexpr std::int32_t kJmsQueueSend = 1;  // a JMS producer sends to it
// JndiType
inline constexpr std::int32_t kJndiQueue = 0;
inline constexpr std::int32_t kJndiTopic = 1;
inline constexpr std::int32_t kJndiFactory = 2;

#pragma pack(push, 1)

// The body of section CliBrokerSystem.
struct CliBrokerSystem {
    std::int32_t JndiRecNum;         // +0  JNDI slots (at least the records of the JNDI files)
    std::int32_t TaskNum;            // +4
    std::int32_t SessionPerTaskNum;  // +8
    std::int32_t MemBlocksNum;       // +12 stored only
    std::int32_t MemBlockSize;       // +16 stored only
    std::int32_t ListenPort;         // +20 not in the text file: set at start-up
    std::int32_t BlockSize;          // +24 KB
    std::int32_t ClientsValve;       // +28
    std::int32_t ListenQueueNum;     // +32
    std::int32_t DebugLevel;         // +36
    std::int32_t DebugMode;          // +40
    std::int32_t DeadTime;           // +44 seconds
    std::int32_t LogSize;            // +48 not in the text file: set at start-up
};

struct JmsQueueRecord {
    char JmsQueueName[kJmsNameSize];        // +0
    char Pad65[3];                          // +65
    std::int32_t JmsQueueType;              // +68
    char ZorQueueName[kZorQueueNameSize];   // +72
    char Node[kJmsNodeNameSize];            // +113 not in the text file: emptied at load
    char Pad134[2];                         // +134
};

struct JmsTopicRecord {
    char JmsTopicName[kJmsTopicNameSize];   // +0
    char ZorTopicName[kZorTopicNameSize];   // +281
    char PubQueName[kZorQueueNameSize];     // +538
    char SubQueName[kZorQueueNameSize];     // +579
    char Node[kJmsNodeNameSize];            // +620 as in JmsQueueRecord
};

struct JndiRecord {
    std::int32_t JndiType;                  // +0
    char NickName[kJmsNameSize];            // +4 the name a client looks up
    char Content[kJmsTopicNameSize];        // +69 queue or topic name, or free text
    char Pad350[2];                         // +350
};

#pragma pack(pop)

static_assert(sizeof(CliBrokerSystem) == 52);
static_assert(offsetof(CliBrokerSystem, JndiRecNum) == 0 && offsetof(CliBrokerSystem, TaskNum) == 4 &&
              offsetof(CliBrokerSystem, SessionPerTaskNum) == 8 && offsetof(CliBrokerSystem, MemBlocksNum) == 12 &&
              offsetof(CliBrokerSystem, MemBlockSize) == 16 && offsetof(CliBrokerSystem, ListenPort) == 20 &&
              offsetof(CliBrokerSystem, BlockSize) == 24 && offsetof(CliBrokerSystem, ClientsValve) == 28 &&
              offsetof(CliBrokerSystem, ListenQueueNum) == 32 && offsetof(CliBrokerSystem, DebugLevel) == 36 &&
              offsetof(CliBrokerSystem, DebugMode) == 40 && offsetof(CliBrokerSystem, DeadTime) == 44 &&
              offsetof(CliBrokerSystem, LogSize) == 48);
static_assert(sizeof(JmsQueueRecord) == 136);
static_assert(offsetof(JmsQueueRecord, JmsQueueName) == 0 && offsetof(JmsQueueRecord, JmsQueueType) == 68 &&
              offsetof(JmsQueueRecord, ZorQueueName) == 72 && offsetof(JmsQueueRecord, Node) == 113);
static_assert(sizeof(JmsTopicRecord) == 641);
static_assert(offsetof(JmsTopicRecord, ZorTopicName) == 281 && offsetof(JmsTopicRecord, PubQueName) == 538 &&
              offsetof(JmsTopicRecord, SubQueName) == 579 && offsetof(JmsTopicRecord, Node) == 620);
static_assert(sizeof(JndiRecord) == 352);
static_assert(offsetof(JndiRecord, JndiType) == 0 && offsetof(JndiRecord, NickName) == 4 &&
              offsetof(JndiRecord, Content) == 69);
