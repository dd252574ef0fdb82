// Building the cluster tables from the configuration's ClusterQueueRecords.
//
// The start command sizes the kernel segment with the counts, and the kernel
// builds the same tables at start and refuses to run when its counts differ,
// so both must come from this one routine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/records/cluster_records.h"
#include "node/config_records.h"

// The tables as built, before they are placed in the kernel segment: every
// index refers to the vectors here, every handle equals its index, and
// NodeOfClusQue ResumeTime is the record's (0 stays 0 until placed).
struct ClusTables {
    std::vector<cluster> Clusters;
    std::vector<cluster_que> Ques;
    std::vector<NodeOfClusQue> Nodes;
    std::vector<ClusNodeLine> NodeLines;   // distinct QueueLocate names, sorted, lines unknown
};

// Records are ordered by (ClusterName, QueueName, QueueLocate), byte-wise;
// records with an empty ClusterName take no part, and a record equal to an
// earlier one in all three names is dropped (the first in configuration
// order keeps its Weight and ResumeTime). Each new ClusterName opens a
// cluster, each new QueueName within it a cluster queue, and every record
// adds a node. 0, or -1 (code 1, logged) when no working memory is left.
int ClusMsgCtl_BuildTables(std::span<const ClusterQueueRecord> records, ClusTables* out);

// The three counts of the tables: clusters, cluster queues, nodes. 0 or -1.
int ClusMsgCtl_CalcSize(std::span<const ClusterQueueRecord> records, std::int32_t* clusterNum,
                        std::int32_t* clusterQueNum, std::int32_t* nodeNum);
