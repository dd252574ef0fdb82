// Broker tests on a node made by node creation: a child attached to it
// plays the client (writing requests as the client library does), the
// kernel (which stores them in the broker's queues) and the broker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernel/kernel_node_fixture.h"
#include "node/api_records.h"
#include "psbroker/topic_tree.h"

namespace brokertest {

// Topics news/sport, news/sportsday, news/weather and stock; subscription
// queues SQ and SQ2, publish queue PQ.
std::string PubSubConfig(int maxSubs = 20, const std::string& topics = "");

inline constexpr const char* kSubQ = "SQ";
inline constexpr const char* kSubQ2 = "SQ2";
inline constexpr const char* kPubQ = "PQ";

struct PsRequest {
    std::int32_t command;
    std::string topic;
    const char* queue = nullptr;  // default: SQ for subscriptions, PQ for publications
    int slot = 0;
    ZORMSG_ID corr{};             // the subscription or publication it concerns
    std::int32_t expiry = -1;
    char persist = 0;
    std::int32_t txSlot = -1;
    std::string content = "body";
    int reservedThird = -1;       // >= 0: the id's third field
};

// Writes the request to QOUT and lets the kernel store it for the broker;
// the request's information (its MsgId names it).
ZORMSG_INFO Send(const PsRequest& request);
// The same, then one broker pass over the control and publish queues, and
// the answer code waiting for the slot (-1 when none).
std::int32_t Serve(const PsRequest& request, ZORMSG_INFO* info = nullptr);
// The answer code waiting on QAUX with that type, -1 when none.
std::int32_t AnswerOfType(int type);

// The receive-queue row of a subscription queue.
int SubRow(const char* queue);
// Takes the first ready message of a queue: its data, info in *info; empty
// with MsgLen -1 when there is none.
std::string TakeMsg(const char* queue, ZORMSG_INFO* info);

// Subscriptions on the shared tree: in use, and those with this id.
int SubsInUse();
int SubsWithId(const ZORMSG_ID& id);

// The node's files, for children attached to it.
std::string TopicFilePath();
std::string SubFilePath();
std::string FileBytes(const std::string& path);

class BrokerTest : public kerneltest::NodeTest {
protected:
    BrokerTest() : NodeTest(PubSubConfig()) {}
    // Runs body in a child registered in slot 0 after the broker's start.
    void InBroker(const std::function<void()>& body);
    // A file of the node's message directory, for the test process (which
    // does not attach).
    std::string MsgFile(const std::string& name) const { return node_.root() + "/msg/" + name; }
};

}  // namespace brokertest
