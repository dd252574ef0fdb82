// The cluster control over a fake link, on a gateway node made by the start
// command: lines are what the test says, sent packets are kept, and this
// node's receiver answers checks with the result the test sets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernel/cluster/cluster_ctl.h"
#include "kernel/cluster/cluster_link.h"
#include "kernel/link/check_wire.h"
#include "kernel/link/link_wire.h"
#include "kernel/kernel_node_fixture.h"

namespace clustest {

// Gateway N0 with up node UP and down node DN. Cluster CL: queue CQ on N0
// (weight 3, resume 30 s) and UP (weight 1, resume 0: TimeV 3 s); queue
// CQ2 on UP and DN.
std::string GatewayConfig(int maxMsgCheckers = 4, int maxNodeCheckers = 8);

struct Sent {
    int line;
    std::vector<std::uint8_t> packet;
    UD_HEAD head() const;
    CHECK_HEAD check() const;
    MSG_CHECK entry() const;
};

struct FakeLink {
    std::map<std::string, int> lines;   // nodes with a usable line
    int sendResult = 0;
    std::int32_t localResult = kChkNotReceived;
    std::vector<Sent> sent;             // by Send
    std::vector<Sent> toMe, routed, returned;
    std::vector<int> refusals;          // ack codes of refused blocks
    std::int32_t now = 1000000;
};
// Installs the fake link and clock (for the calling child process).
FakeLink& InstallFakeLink();

// A sender's cluster check of one message (host form, one entry).
std::vector<std::uint8_t> ClusCheck(const char* src, const char* cluster, const char* queue,
                                    std::int32_t checkId, std::int32_t entries = 1);
// A node's answer to the node check `sent` with the given result.
std::vector<std::uint8_t> NodeAnswer(const Sent& nodeCheck, std::int32_t result);
// A message block of a cluster message (host form).
std::vector<std::uint8_t> ClusBlock(const char* src, const char* cluster, const char* queue, std::int32_t seq,
                                    std::int32_t reqTime, std::int32_t reqId);

}  // namespace clustest
