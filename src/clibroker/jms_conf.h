// The JmsConf part of the broker's shared memory: the JMS queues and topics
// (read-only once set up) and the JNDI records in index-linked lists that
// clients may change at run time, under the semaphore set 'W'. Every change
// is written back to both JNDI files by Jndi_FlushConf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/clibroker_records.h"
#include "public/lists.h"

// A JNDI slot: the two link words of its list, then the record.
struct JndiSlot {
    int32_t Links[2];
    JndiRecord Record;
};
static_assert(sizeof(JndiSlot) == 360);
static_assert(offsetof(JndiSlot, Record) == 8);

// The head of the part: the free list of JNDI slots, then one list per
// JndiType.
struct JmsConfHeader {
    LinkHead FreeSlots;
    LinkHead Types[3];
};
static_assert(sizeof(JmsConfHeader) == 128);
static_assert(offsetof(JmsConfHeader, Types) == 32);

// Error codes of the part in the broker's error log.
inline constexpr int kJmsErrConfig = 2182;     // no configuration, a bad JNDI count
inline constexpr int kJmsErrLookup = 2183;     // a bad queue type or index
inline constexpr int kJmsErrJndiType = 2184;
inline constexpr int kJmsErrLock = 2185;
inline constexpr int kJmsErrJndiFull = 2186;
inline constexpr int kJmsErrAlloc = 2187;
inline constexpr int kJmsErrSemaphore = 2192;
inline constexpr int kJmsErrFlush = 2193;

// Bytes of the part for the loaded configuration, or -1 without one.
int64_t JmsConf_GetSize();
// Sets the part up at part (size bytes, at least JmsConf_GetSize()) from the
// loaded records and creates 'W'; JNDI records that name no configured
// destination are dropped and every destination without one gets an
// anonymous one, and then the JNDI files are rewritten. 0 or -1.
int JmsConf_Init(void* part, int64_t size);
// Removes 'W' and forgets the part.
void JmsConf_Close();

// Queue of a type (kJmsQueueRecv, kJmsQueueSend) by its index among that
// type's queues: 0, or -1 for a bad type or index.
int JmsQueConf_GetByIndex(int index, int queueType, JmsQueueRecord* out);
int JmsTopicConf_GetByIndex(int index, JmsTopicRecord* out);
// 0 found, -2 not found, -1 for a bad type.
int JmsQueConf_GetByName(const char* name, int queueType, JmsQueueRecord* out);
int JmsTopicConf_GetByName(const char* name, JmsTopicRecord* out);
// Queues of a type: in the part once set up, else in the loaded
// configuration; -1 for a bad type.
int JmsQueConf_GetNum(int queueType);
int JmsTopicConf_GetNum();

// The records of a JndiType's list in list order (the caller holds
// Jndi_Lock). 0, or -1 for a type outside 0..2.
int Jndi_GetAll(std::vector<JndiRecord>* out, int jndiType);
// P (waiting without limit) and V on 'W'. 0 or -1.
int Jndi_Lock();
int Jndi_Unlock();
// 0 added or given the new name, 1 already present under a name, -1 refused.
int Jndi_AddConf(const JndiRecord* record);
// 0 removed or made anonymous, 1 nothing to remove, -1 refused.
int Jndi_DelConf(const JndiRecord* record);
// Writes the lists to both JNDI files when they changed: 0 or -1.
int Jndi_FlushConf();
