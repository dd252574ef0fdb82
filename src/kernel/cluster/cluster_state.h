// The cluster control's own state and its views of the kernel segment's
// cluster tables; shared by the files of the cluster control only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kernel/cluster/cluster_names.h"
#include "kernel/cluster/elem_pool.h"
#include "kernel/records/cluster_records.h"

// Pool handles kept in the ElemLists.
inline constexpr int kMsgCheckerPool = 0;
inline constexpr int kNodeCheckerPool = 1;

struct ClusState {
    ElemPool MsgCheckers;
    ElemPool NodeCheckers;
    ElemList Lists[2];               // by ClusMsgChecker State
    std::int32_t Timeout = 0;        // ClusMsgTimeout, seconds
    std::int32_t NodeLineNum = 0;    // ClusNodeLine rows in use
};
ClusState& Clus();

struct ClusTableView {
    std::span<cluster> Clusters;
    std::span<cluster_que> Ques;
    std::span<NodeOfClusQue> Nodes;
    std::span<ClusNodeLine> NodeLines;
};
// The placed tables; empty spans before ClusMsgCtl_Init.
ClusTableView GateTables();

// A cluster and a queue of it by name; null when not configured.
cluster* FindCluster(std::string_view name);
cluster_que* FindClusQue(const cluster& c, std::string_view name);
// The same from a caller's names, logged with 4001 or 4002 under `where`
// when not configured (clusterTail ends the 4001 text).
cluster_que* FindClusQueOrLog(const char* where, const char* clusterName, const char* queueName,
                              const char* clusterTail);
// The nodes of a cluster queue (empty when its entries are out of range).
std::span<NodeOfClusQue> NodesOf(const cluster_que& q);
// The node's row, null when out of range.
ClusNodeLine* NodeLineRow(int row);
// The row's line: kClusLineSelf for this node, else the usable line to the
// node (kept in the row for display); below 0 when there is none.
int NodeLineOf(int row);
