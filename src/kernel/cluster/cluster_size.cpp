// Building the cluster tables from the configured cluster-queue records.
#include "kernel/cluster/cluster_size.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <tuple>

#include "kernel/cluster/cluster_names.h"
#include "node/log.h"

namespace {

// The names are views into the configured records, so a key is valid only while those records stay
// in place.
struct SortKey {
    std::string_view Cluster;
    std::string_view Queue;
    std::string_view Locate;
    const ClusterQueueRecord* Record;

    // char_traits<char> compares as unsigned bytes: the order is byte-wise.
    auto Names() const { return std::tie(Cluster, Queue, Locate); }
};

// Sorts the records and walks them once. Sorting puts a cluster's queues next to each other, and a
// queue's nodes likewise, so a start index and a count describe each group.
void Build(std::span<const ClusterQueueRecord> records, ClusTables* out) {
    std::vector<SortKey> keys;
    keys.reserve(records.size());
    for (const ClusterQueueRecord& rec : records) {
        // Records without a cluster name sort last and end the walk: they
        // take no part.
        if (FieldText(rec.ClusterName).empty()) continue;
        keys.push_back({FieldText(rec.ClusterName), FieldText(rec.QueueName), FieldText(rec.QueueLocate), &rec});
    }
    // Stable, so that of two identical records the first configured stays.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const SortKey& a, const SortKey& b) { return a.Names() < b.Names(); });
    // Every duplicate goes, wherever it sits: a dropped record must not end
    // the walk early and hide the records behind it.
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const SortKey& a, const SortKey& b) { return a.Names() == b.Names(); }),
               keys.end());

    // A node that serves several queues gets one line row. The names are sorted first because
    // std::unique removes neighbours only and the binary search below relies on the order.
    std::vector<std::string_view> locates;
    locates.reserve(keys.size());
    for (const SortKey& k : keys) locates.push_back(k.Locate);
    std::sort(locates.begin(), locates.end());
    locates.erase(std::unique(locates.begin(), locates.end()), locates.end());

    ClusTables t;
    t.NodeLines.reserve(locates.size());
    for (std::string_view name : locates) {
        ClusNodeLine line{};
        PutFieldText(line.NodeName, name);
        line.LineIdx = kClusLineUnknown;
        t.NodeLines.push_back(line);
    }

    // Example: (A,Q1,N1), (A,Q1,N2), (A,Q2,N1), (B,Q1,N2) give 2 clusters, 3 queues, 4 nodes and 2
    // line rows. B gets QueIdx 2 and QueNum 1, and its queue gets NodeIdx 3.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const SortKey& k = keys[i];
        const bool newCluster = i == 0 || k.Cluster != keys[i - 1].Cluster;
        if (newCluster) {
            cluster c{};
            PutFieldText(c.ClusterName, k.Cluster);
            c.QueIdx = c.QueRef = static_cast<std::int32_t>(t.Ques.size());
            t.Clusters.push_back(c);
        }
        // A new cluster opens a queue even when the queue name repeats: A's last queue and B's
        // first may share a name but must not share nodes.
        if (newCluster || k.Queue != keys[i - 1].Queue) {
            cluster_que q{};
            PutFieldText(q.QueueName, k.Queue);
            q.NodeIdx = q.NodeRef = static_cast<std::int32_t>(t.Nodes.size());
            t.Ques.push_back(q);
            ++t.Clusters.back().QueNum;
        }
        NodeOfClusQue n{};
        // The search hits exactly, since every Locate was put into the list; the distance from the
        // start is the row index.
        n.LineIdx = static_cast<std::int32_t>(
            std::lower_bound(locates.begin(), locates.end(), k.Locate) - locates.begin());
        n.Weight = k.Record->Weight;
        n.ResumeTime = k.Record->ResumeTime;
        // Full credits let the first round start without a refill.
        n.Credits = n.Weight;
        // Below 0 means no countdown is running; ClusMsgCtl_MoniPause skips such nodes.
        n.PauseRemTime = -1;
        n.Paused = 0;
        t.Nodes.push_back(n);
        ++t.Ques.back().NodeNum;
    }
    *out = std::move(t);
}

}  // namespace

// Build assigns *out as its last step, and the handler empties it, so a caller does not see
// half-built tables.
int ClusMsgCtl_BuildTables(std::span<const ClusterQueueRecord> records, ClusTables* out) {
    if (out == nullptr) return -1;
    try {
        Build(records, out);
        return 0;
    } catch (const std::bad_alloc&) {
        *out = ClusTables{};
        ErrHere(1);
        WriteSysLog("ClusMsgCtl_CalcSize: Cannot alloc memory");
        return -1;
    }
}

// Runs the full build and keeps just the sizes, which ties the counts to the same sorting and
// dropping of duplicates. The outputs stay untouched on failure.
int ClusMsgCtl_CalcSize(std::span<const ClusterQueueRecord> records, std::int32_t* clusterNum,
                        std::int32_t* clusterQueNum, std::int32_t* nodeNum) {
    if (clusterNum == nullptr || clusterQueNum == nullptr || nodeNum == nullptr) return -1;
    ClusTables t;
    if (ClusMsgCtl_BuildTables(records, &t) != 0) return -1;
    *clusterNum = static_cast<std::int32_t>(t.Clusters.size());
    *clusterQueNum = static_cast<std::int32_t>(t.Ques.size());
    *nodeNum = static_cast<std::int32_t>(t.Nodes.size());
    return 0;
}
