// The consumer registry: every JMS consumer the broker's connections have
// registered (queue receivers, non-durable and durable topic subscribers),
// shared by all task threads. A registration id (0..1999) is what a client
// receives with and unregisters. Durable subscriptions live in
// JmsDuraSubInfo and outlast consumers, connections and broker restarts;
// a non-durable one lives exactly as long as its consumer.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clibroker/durasub_file.h"
#include "config/clibroker_records.h"
#include "node/api_records.h"

inline constexpr int kRegItemCount = 2000;
inline constexpr int kNonDuraBase = kDuraSubCount;  // subscription index 1000 + i: non-durable record i
inline constexpr int kConsumerQueue = 0;
inline constexpr int kConsumerTopic = 1;

// Error codes of the registry in the broker's error log.
inline constexpr int kRegErrNotRegistered = 2140;
inline constexpr int kRegErrLock = 2141;
inline constexpr int kRegErrFull = 2142;
inline constexpr int kRegErrConf = 2143;
inline constexpr int kRegErrNoDest = 2146;
inline constexpr int kRegErrSameSub = 2147;
inline constexpr int kRegErrActive = 2148;
inline constexpr int kRegErrDuraFull = 2246;
inline constexpr int kRegErrCreate = 2248;
inline constexpr int kRegErrUnsub = 2249;
inline constexpr int kRegErrChange = 2250;

// The kernel subscriptions behind topic subscribers, made through the
// registering connection's receiving session.
class SubscriptionKernel {
public:
    virtual ~SubscriptionKernel() = default;
    // 0 with the subscription's id, or -1.
    virtual int Subscribe(const JmsTopicRecord& topic, bool persistent, ZORMSG_ID* subId) = 0;
    virtual int Unsubscribe(const JmsTopicRecord& topic, const ZORMSG_ID& subId) = 0;
};

struct ConsumerFields {
    std::string destination;   // a JMS queue (of type receive) or topic name
    int kind = kConsumerQueue;
    std::string subscription;  // a durable subscription's name, or empty
    std::string selector;
    int flag = 0;
};

// What a registration receives from.
struct ConsumerTarget {
    int kind = kConsumerQueue;
    JmsQueueRecord queue{};  // kind 0
    JmsTopicRecord topic{};  // kind 1
    ZORMSG_ID subId{};       // kind 1: the subscription's kernel id
};

class ConsumerRegistry {
public:
    // Takes the queues of type receive and the topics, and the durable
    // subscriptions of the file at duraPath (created when missing). 0 or -1.
    int Init(std::vector<JmsQueueRecord> queues, std::vector<JmsTopicRecord> topics, std::string duraPath);

    // 0 with *id, or -1 (logged).
    int Regist(const ConsumerFields& fields, SubscriptionKernel& kernel, int* id);
    // Ends a registration: a non-durable subscription is cancelled in the
    // kernel, a durable one stays. 0, or -1 when id is not registered.
    int Unregist(int id, SubscriptionKernel& kernel);
    // Deletes a durable subscription that no consumer uses. 0 or -1.
    int Unsubscribe(std::string_view name, SubscriptionKernel& kernel);
    // The destination of a registration, or nothing (logged).
    std::optional<ConsumerTarget> Target(int id) const;

    // The durable records as they are in memory (tests).
    DuraSubTable DurableRecords() const;

private:
    struct Item {
        int destination = -1;
        int kind = kConsumerQueue;
        int subIndex = -1;
        int flag = 0;
        bool inUse = false;
        std::string selector;
    };

    int TakeItem();
    int TakeSub(bool durable);
    JmsSubRecord& Sub(int subIndex);
    void FreeSub(int subIndex);
    void FreeItem(int id, SubscriptionKernel& kernel);
    int FindQueue(std::string_view name) const;
    int FindTopic(std::string_view name) const;
    int FindDurable(std::string_view name) const;
    int KernelSubscribe(int topic, int subIndex, SubscriptionKernel& kernel);
    int KernelUnsubscribe(const JmsSubRecord& record, SubscriptionKernel& kernel);
    int Attach(int id, int topic, int subIndex, const ConsumerFields& fields);
    int RegistDurable(const ConsumerFields& fields, int topic, SubscriptionKernel& kernel, int* id);
    int SaveDurable(const char* what);

    mutable std::mutex lock_;
    std::vector<JmsQueueRecord> queues_;
    std::vector<JmsTopicRecord> topics_;
    std::string duraPath_;
    std::array<Item, kRegItemCount> items_{};
    DuraSubTable durable_{};
    DuraSubTable nonDurable_{};
};

// The broker's registry.
ConsumerRegistry& Consumers();
// Sets the broker's registry up from the JMS configuration part and the
// message directory. 0 or -1.
int ConsumerRegistry_Init(const std::string& msgDir);
