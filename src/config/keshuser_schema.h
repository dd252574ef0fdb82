// The node configuration: the KeshUser schema of KeshUser.Conf and the
// process's one loaded configuration, thirteen record arrays.
#pragma once

#include <cstdint>
#include <span>

#include "config/config_schema.h"
#include "node/config_records.h"

// The record arrays, in the order of the counts and records of KeshUser.bin.
// The System array also holds the SelfNode fields; System and PubSub hold
// one record.
struct NodeConfig {
    ConfigArray Sys;
    ConfigArray UpNode;
    ConfigArray DownNode;
    ConfigArray Route;
    ConfigArray Program;
    ConfigArray SendQueue;
    ConfigArray Prior;
    ConfigArray RecvQueue;
    ConfigArray PubSub;
    ConfigArray PubQueue;
    ConfigArray SubQueue;
    ConfigArray Topic;
    ConfigArray ClusterQueue;
    bool Allocated = false;
};

inline constexpr int kNodeConfigArrays = 13;

// Rows of the KeshUser record-type table.
enum KeshUserRecordType : int {
    kSystemBody = 0,
    kSelfNodeBody,
    kUpNodeType,
    kDownNodeType,
    kRouteType,
    kProgramType,
    kSendQueueType,
    kPriorType,
    kRecvQueueType,
    kPubSubBody,
    kPubQueueType,
    kSubQueueType,
    kTopicType,
    kClusterQueueType,
};

struct NodeArraySlot {
    ConfigArray NodeConfig::*Member;
    std::int32_t RecordSize;
    const char* Name;
};

// The thirteen arrays with their record sizes, in file order.
std::span<const NodeArraySlot, kNodeConfigArrays> NodeConfigArrays();

// The process's loaded configuration.
NodeConfig& Config();

// The KeshUser schema (13 sections, 14 record types).
const ConfigSchema& KeshUserSchema();

// Makes the KeshUser schema the engine's current one.
void InstallConfigSchema();

// 0 after allocating every array from its count (zeroed); -1 when already
// allocated or when an allocation fails.
std::int32_t AllocConfigRecords();

// 0 after resetting the sections and releasing every array; -1 when nothing
// was allocated (the arrays are released and zeroed all the same).
std::int32_t FreeConfigRecords();

// Typed views of the loaded records (empty or null when not loaded).
inline System* CfgSystem() {
    auto r = Records<System>(Config().Sys);
    return r.empty() ? nullptr : r.data();
}
inline Pub_Sub* CfgPubSub() {
    auto r = Records<Pub_Sub>(Config().PubSub);
    return r.empty() ? nullptr : r.data();
}
inline std::span<UpNodeRecord> UpNodes() { return Records<UpNodeRecord>(Config().UpNode); }
inline std::span<DownNodeRecord> DownNodes() { return Records<DownNodeRecord>(Config().DownNode); }
inline std::span<RouteRecord> Routes() { return Records<RouteRecord>(Config().Route); }
inline std::span<ProgramRecord> Programs() { return Records<ProgramRecord>(Config().Program); }
inline std::span<SendQueueRecord> SendQueues() { return Records<SendQueueRecord>(Config().SendQueue); }
inline std::span<PriorRecord> Priors() { return Records<PriorRecord>(Config().Prior); }
inline std::span<RecvQueueRecord> RecvQueues() { return Records<RecvQueueRecord>(Config().RecvQueue); }
inline std::span<PubQueueRecord> PubQueues() { return Records<PubQueueRecord>(Config().PubQueue); }
inline std::span<SubQueueRecord> SubQueues() { return Records<SubQueueRecord>(Config().SubQueue); }
inline std::span<TopicRecord> Topics() { return Records<TopicRecord>(Config().Topic); }
inline std::span<ClusterQueueRecord> ClusterQueues() { return Records<ClusterQueueRecord>(Config().ClusterQueue); }
