// Cluster message control on a gateway node: the cluster tables in the
// kernel segment, the choice of a node for every new cluster request by
// weighted round robin, the pause of a node that refused a request, and the
// broadcast check that answers a sender's check of a cluster message by
// asking every node of the cluster queue.
//
// The link's entry points (ClusMsgCtl_Init, _Run, _OnTimer, the gateway
// routing and the dispatch pause) are declared in kernel_steps.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kernel/kernel_steps.h"
#include "kernel/records/cluster_records.h"

// ClusMsgCtl_GetDestNode results.
inline constexpr int kClusDestChosen = 0;
inline constexpr int kClusDestNone = 1;

struct ClusDest {
    char NodeName[kNodeNameSize];
    std::int32_t Line;   // kClusLineSelf for this node
};

// Chooses the node for a new request to the cluster queue: kClusDestChosen
// (out filled), kClusDestNone (code 4003) or -1 (cluster or queue unknown).
int ClusMsgCtl_GetDestNode(const char* clusterName, const char* queueName, int unused, ClusDest* out);

// Counts every paused node's time down by `elapsed` seconds and resumes a
// node whose time ran out.
void ClusMsgCtl_MoniPause(int elapsed);

// Starts the broadcast check of a sender's check packet (host form, whole).
// 0 or -1.
int ClusMsgCtl_OnCheck(std::span<const std::uint8_t> packet);
// One node's answer (host form): 1 the checker completed and was freed, 0
// recorded or ignored, -1 a bad answer.
int ClusMsgCtl_OnCheckAck(std::span<const std::uint8_t> answer);

// Records the node a cluster request went to in the sender's history (the
// switch information of the packet's priority). 0 or -1.
int RgsRealDest(int rcvIdx, const UD_HEAD& head, const MSG_PK& pk, std::string_view node);

// Test views of the state the control keeps.
int ClusCheckersOnList(int list);   // list 0 checking, 1 answer waiting
int ClusFreeMsgCheckers();
int ClusFreeNodeCheckers();
