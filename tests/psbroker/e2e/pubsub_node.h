// End-to-end helpers for the broker: a node with PubSubFlag 1 started by
// zor, and publish/subscribe requests written to QOUT by a logged-in
// application the way the client library writes them.
#pragma once

#include <cstdint>
#include <string>

#include "api/zorapi.h"
#include "e2e_node.h"

namespace pstest {

inline constexpr const char* kSubQ = "SQ";
inline constexpr const char* kSubQ2 = "SQ2";
inline constexpr const char* kPubQ = "PQ";

struct PsCall {
    std::int32_t command;
    std::string topic;
    const char* queue = nullptr;  // SQ for subscriptions, PQ for publications
    ZORMSG_ID corr{};
    char persist = 0;
    bool inTransaction = false;
    std::string content = "body";
};

// Writes the request to QOUT; its information (MsgId) in *info. The
// request's stamp (QueryTime), or -1.
std::int32_t SendPs(const ZOR_ID& id, const PsCall& call, ZORMSG_INFO* info = nullptr);
// The next answer to this login's request stamped queryTime on QAUX, waiting
// at most wait seconds; -1 when none came.
std::int32_t AwaitPsAnswer(const ZOR_ID& id, std::int32_t queryTime, int wait);
// Sends and waits for the answer (30 s).
std::int32_t CallPs(const ZOR_ID& id, const PsCall& call, ZORMSG_INFO* info = nullptr);
// Commits the login's transaction; the kernel's answer code.
std::int32_t Commit(const ZOR_ID& id);

// Takes a copy from a subscription queue (waiting up to TimeV); its
// content, or "(none)" with zorerrno in *error.
std::string GetFrom(ZOR_ID& id, const char* queue, ZORMSG_INFO* info = nullptr);

// Subscription records in use with the given persistence (-1: any), read
// by a child of the test process (not of an application).
int SubsInUse(int persist = -1);
// Those carrying this id.
int SubsWithId(const ZORMSG_ID& id);

class PubSubNode : public e2e::NodeTest {
protected:
    // The default configuration with the broker on, topics news/sport,
    // news/sportsday, news/weather and stock, subscription queues SQ and SQ2,
    // publish queue PQ; topics and sizes can be raised.
    std::string Config() const override;
    virtual int MaxSubs() const { return 50; }
    virtual std::string ExtraTopics() const { return ""; }
    std::string MsgFile(const std::string& name) const { return node_.root() + "/msg/" + name; }
};

}  // namespace pstest
