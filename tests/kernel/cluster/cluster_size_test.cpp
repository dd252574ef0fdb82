// Building the cluster tables from ClusterQueueRecords: the counts that size
// the kernel segment, and the tables the kernel places in it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/cluster/cluster_size.h"

namespace {

// The record is zeroed first and each name is copied up to one byte short of its field, so a name
// always ends in a NUL and a longer one is cut. Zeroing also makes two calls with the same
// arguments give identical records, which the duplicate cases rely on.
ClusterQueueRecord Rec(const char* cluster, const char* queue, const char* locate, int weight = 1,
                       int resume = 0) {
    ClusterQueueRecord r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.ClusterName, cluster, sizeof r.ClusterName - 1);
    std::strncpy(r.QueueName, queue, sizeof r.QueueName - 1);
    std::strncpy(r.QueueLocate, locate, sizeof r.QueueLocate - 1);
    r.Weight = weight;
    r.ResumeTime = resume;
    return r;
}

// Expected counts for one set of records. A queue counts once per cluster and a node once per
// cluster and queue, so `nodes` is not the number of distinct node names: node N under A/Q1 and
// A/Q2 gives 1, 2, 2.
struct SizeCase {
    const char* name;
    std::vector<ClusterQueueRecord> records;
    std::int32_t clusters, ques, nodes;
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ClusCalcSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ClusCalcSize, Counts) {
    const SizeCase& c = GetParam();
    // Starting at -1 makes a count that is never written fail even in the cases that expect 0.
    std::int32_t clusters = -1, ques = -1, nodes = -1;
    ASSERT_EQ(ClusMsgCtl_CalcSize(c.records, &clusters, &ques, &nodes), 0);
    EXPECT_EQ(clusters, c.clusters);
    EXPECT_EQ(ques, c.ques);
    EXPECT_EQ(nodes, c.nodes);
}

// In "unsorted" the clusters are C1 and C2, the queues C1/Q1, C1/Q2 and C2/Q1, and all four
// records differ, hence 2, 3, 4. The input order mixes the clusters, so counting changes between
// neighbouring records without sorting would give wrong totals.
INSTANTIATE_TEST_SUITE_P(
    Tables, ClusCalcSize,
    ::testing::Values(
        SizeCase{"none", {}, 0, 0, 0},
        SizeCase{"one", {Rec("C1", "Q1", "N1")}, 1, 1, 1},
        SizeCase{"unsorted",
                 {Rec("C2", "Q1", "N1"), Rec("C1", "Q1", "N2"), Rec("C1", "Q1", "N1"),
                  Rec("C1", "Q2", "N1")},
                 2, 3, 4},
        SizeCase{"identical records count once", {Rec("C1", "Q1", "N1"), Rec("C1", "Q1", "N1")}, 1, 1, 1},
        SizeCase{"a duplicate hides nothing behind it",
                 {Rec("A", "Q", "N1"), Rec("A", "Q", "N1"), Rec("B", "Q", "N2"), Rec("C", "Q", "N3")},
                 3, 3, 3},
        SizeCase{"empty cluster name takes no part", {Rec("", "Q", "N"), Rec("C1", "Q1", "N1")}, 1, 1, 1},
        SizeCase{"only empty cluster names", {Rec("", "Q", "N"), Rec("", "Q2", "N2")}, 0, 0, 0},
        SizeCase{"same queue name in two clusters", {Rec("A", "Q", "N"), Rec("B", "Q", "N")}, 2, 2, 2},
        SizeCase{"same node in two queues", {Rec("A", "Q1", "N"), Rec("A", "Q2", "N")}, 1, 2, 2}),
    [](const ::testing::TestParamInfo<SizeCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "same
        // node in two queues" becomes same_node_in_two_queues. Case names must stay distinct after
        // this replacement.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ClusBuildTables, LaysOutClustersQueuesAndNodesInNameOrder) {
    // Sorted and without the repeat, the rows are A/Q1/N1, A/Q1/N2, A/Q2/N3 and B/Q1/N2; the
    // indexes expected below follow from that order.
    const std::vector<ClusterQueueRecord> records = {
        Rec("B", "Q1", "N2", 1, 5), Rec("A", "Q1", "N1", 3, 0), Rec("A", "Q1", "N2", 1, 7),
        Rec("A", "Q2", "N3", 2, 9), Rec("A", "Q1", "N1", 9, 9)};   // the last repeats the second
    ClusTables t;
    ASSERT_EQ(ClusMsgCtl_BuildTables(records, &t), 0);

    ASSERT_EQ(t.Clusters.size(), 2u);
    EXPECT_STREQ(t.Clusters[0].ClusterName, "A");
    EXPECT_EQ(t.Clusters[0].QueIdx, 0);
    EXPECT_EQ(t.Clusters[0].QueNum, 2);
    EXPECT_STREQ(t.Clusters[1].ClusterName, "B");
    // A's two queues fill rows 0 and 1, so B's only queue is row 2.
    EXPECT_EQ(t.Clusters[1].QueIdx, 2);
    EXPECT_EQ(t.Clusters[1].QueNum, 1);

    ASSERT_EQ(t.Ques.size(), 3u);
    const char* queNames[] = {"Q1", "Q2", "Q1"};
    // Each queue owns a contiguous run of node rows: A/Q1 has rows 0 and 1, A/Q2 row 2, B/Q1 row
    // 3.
    const std::int32_t firstNode[] = {0, 2, 3}, nodeNum[] = {2, 1, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(t.Ques[i].QueueName, queNames[i]) << i;
        EXPECT_EQ(t.Ques[i].NodeIdx, firstNode[i]) << i;
        EXPECT_EQ(t.Ques[i].NodeNum, nodeNum[i]) << i;
        EXPECT_EQ(t.Ques[i].Cursor, 0) << i;
    }

    // A node name has one line entry however many queues use it. N2 serves both A/Q1 and B/Q1, so
    // four node rows share three lines.
    ASSERT_EQ(t.NodeLines.size(), 3u);
    const char* lineNames[] = {"N1", "N2", "N3"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(t.NodeLines[i].NodeName, lineNames[i]) << i;
        EXPECT_EQ(t.NodeLines[i].LineIdx, kClusLineUnknown) << i;
    }

    // The duplicate of A/Q1/N1 is dropped and the first configured keeps its
    // weight; ResumeTime 0 stays for the placement to turn into TimeV.
    struct NodeWant { std::int32_t line, weight, resume; };
    const NodeWant want[] = {{0, 3, 0}, {1, 1, 7}, {2, 2, 9}, {1, 1, 5}};
    ASSERT_EQ(t.Nodes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.Nodes[i].LineIdx, want[i].line) << i;
        EXPECT_EQ(t.Nodes[i].Weight, want[i].weight) << i;
        EXPECT_EQ(t.Nodes[i].ResumeTime, want[i].resume) << i;
        EXPECT_EQ(t.Nodes[i].Credits, want[i].weight) << i;
        EXPECT_EQ(t.Nodes[i].PauseRemTime, -1) << i;
        EXPECT_EQ(t.Nodes[i].Paused, 0) << i;
    }
}

// Where plain char is signed, 0xB0 is negative, and a comparison of chars would put this name
// before "Z".
TEST(ClusBuildTables, OrdersNamesAsUnsignedBytes) {
    // A GBK name (lead byte 0xB0) sorts after plain ASCII, as bytes do.
    const std::vector<ClusterQueueRecord> records = {Rec("C", "Q", "\xB0\xA1"), Rec("C", "Q", "Z")};
    ClusTables t;
    ASSERT_EQ(ClusMsgCtl_BuildTables(records, &t), 0);
    ASSERT_EQ(t.NodeLines.size(), 2u);
    EXPECT_STREQ(t.NodeLines[0].NodeName, "Z");
    EXPECT_STREQ(t.NodeLines[1].NodeName, "\xB0\xA1");
    EXPECT_EQ(t.Nodes[0].LineIdx, 0);   // the records follow the same order
    EXPECT_EQ(t.Nodes[1].LineIdx, 1);
}

// A name that fills its whole field loses its last byte to the terminating NUL, so the expected
// text is one character shorter than the field.
TEST(ClusBuildTables, FullWidthNameWithoutNulStaysInsideItsField) {
    ClusterQueueRecord r = Rec("C", "Q", "N");
    std::memset(r.QueueLocate, 'x', sizeof r.QueueLocate);   // no NUL at all
    ClusTables t;
    ASSERT_EQ(ClusMsgCtl_BuildTables({&r, 1}, &t), 0);
    ASSERT_EQ(t.NodeLines.size(), 1u);
    EXPECT_EQ(std::string(t.NodeLines[0].NodeName), std::string(sizeof r.QueueLocate - 1, 'x'));
}

// The record itself is valid, so -1 can only come from the null output pointer.
TEST(ClusCalcSize, RefusesMissingOutputs) {
    const ClusterQueueRecord r = Rec("C", "Q", "N");
    std::int32_t a = 0, b = 0;
    EXPECT_EQ(ClusMsgCtl_CalcSize({&r, 1}, &a, &b, nullptr), -1);
    EXPECT_EQ(ClusMsgCtl_BuildTables({&r, 1}, nullptr), -1);
}

}  // namespace
