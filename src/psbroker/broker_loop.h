// zorpsbroker: takes the subscribe, unsubscribe, publish and withdraw
// requests the kernel stored in the subscription control queue and the
// publish queues, applies them to the topic tree, and answers the requester
// on QAUX; ages the subscriptions once per TimeV seconds.
#pragma once

#include <cstdint>

#include "node/api_records.h"

// Requests taken from one queue in one pass.
inline constexpr int kRequestBatch = 10;

// Serves at most kRequestBatch requests of the subscription control queue,
// then as many of each publish queue in order; the number served.
int ServeSubRequests();
int ServePubRequests();

// The answer type of a request: the supervision agent's program slot when
// its id carries the agent's mark, else the requester's registration slot +
// 10; -1 (no answer) when the id names no slot.
int AnswerTypeOf(const ZORMSG_ID& id);

// The subscription check's clock. Interval returns the seconds to age the
// subscriptions by now, or -1 when no check is due (logged when the clock
// went back).
class TopicCheckClock {
public:
    int32_t Interval(int64_t now, int32_t timeV);

private:
    bool started_ = false;
    int64_t last_ = 0;
};

// One check when due: ages the whole tree.
void TopicCheck(TopicCheckClock& clock, int64_t now);

// Start-up: 0, or -1 after its log line (the program then exits 1).
int BrokerStart();
// Passes every 20 ms until the stop signal; then the files are closed and
// the node detached. The exit status.
int BrokerMain();

// Opens the files of every send queue and every Disk receive queue for the
// queue operations this process runs; -1 (everything closed again) when one
// cannot be opened.
int OpenQueDataFiles();
void CloseQueDataFiles();
