// The client broker's two configuration files on the parameter-file engine:
// KeshCliBroker.Conf (the broker's system values, JMS queues and topics) and
// KeshJndi.Conf (the JNDI names), each with its process-wide record arrays.
#pragma once

#include <cstdint>
#include <span>

#include "config/clibroker_records.h"
#include "config/config_schema.h"

struct CliBrokerConfig {
    ConfigArray Sys;    // one CliBrokerSystem
    ConfigArray Queue;  // JmsQueueRecord
    ConfigArray Topic;  // JmsTopicRecord
    bool Allocated = false;
};

struct JndiConfig {
    ConfigArray Jndi;   // JndiRecord
    bool Allocated = false;
};

CliBrokerConfig& BrokerConfig();
JndiConfig& JndiConf();

const ConfigSchema& CliBrokerSchema();
const ConfigSchema& JndiSchema();
// Make the schema the engine's current one.
void InstallCliBrokerSchema();
void InstallJndiSchema();

// The schemas' allocators and freers (the engine calls them too): 0, or -1
// when already allocated (alloc), nothing was allocated (free) or memory
// runs out.
std::int32_t AllocCliBrokerRecords();
std::int32_t FreeCliBrokerRecords();
std::int32_t AllocJndiRecords();
std::int32_t FreeJndiRecords();

// Typed views of the loaded records.
inline CliBrokerSystem* CfgCliBrokerSystem() {
    auto r = Records<CliBrokerSystem>(BrokerConfig().Sys);
    return r.empty() ? nullptr : r.data();
}
inline std::span<JmsQueueRecord> CfgJmsQueues() { return Records<JmsQueueRecord>(BrokerConfig().Queue); }
inline std::span<JmsTopicRecord> CfgJmsTopics() { return Records<JmsTopicRecord>(BrokerConfig().Topic); }
inline std::span<JndiRecord> CfgJndiRecords() { return Records<JndiRecord>(JndiConf().Jndi); }
