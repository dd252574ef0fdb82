// The gateway's cluster tables: placed in the kernel segment at start, then
// looked up by name for every cluster request, check and dispatch pause.
#include <algorithm>
#include <cstring>

#include "kernel/cluster/cluster_ctl.h"
#include "kernel/cluster/cluster_link.h"
#include "kernel/cluster/cluster_size.h"
#include "kernel/cluster/cluster_state.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// A missing table or a count of 0 or less becomes an empty span, so the lookups below find nothing
// instead of reading through a null base.
template <class Row>
std::span<Row> TableOf(std::byte* base, std::int32_t rows) {
    if (base == nullptr || rows <= 0) return {};
    return {reinterpret_cast<Row*>(base), static_cast<std::size_t>(rows)};
}

// Copies the line rows into the segment and notes how many are in use. The segment may have room
// for more rows than the configuration fills.
int ClusNodeLine_Init(const ClusTables& built) {
    const KrnlShmView& k = View().Krnl;
    const int have = static_cast<int>(built.NodeLines.size());
    if (have > k.Head->ClusNodeLineNum) {
        ErrHere(0);
        WriteSysLog("ClusNodeLine_Init: clus node line too more, %d < %d.", k.Head->ClusNodeLineNum, have);
        return -1;
    }
    auto rows = TableOf<ClusNodeLine>(k.ClusNodeLine, have);
    std::copy(built.NodeLines.begin(), built.NodeLines.end(), rows.begin());
    for (ClusNodeLine& row : rows) row.LineIdx = kClusLineUnknown;
    // GateTables cuts the row span to this number, so NodeLineRow finds no row until it is set.
    Clus().NodeLineNum = have;
    return 0;
}

// Compares in 64 bits, so a large row count is not narrowed before the test.
template <class Row>
bool Fits(const std::vector<Row>& rows, std::int32_t capacity, const char* table) {
    if (static_cast<std::int64_t>(rows.size()) <= capacity) return true;
    ErrHere(1);
    WriteSysLog("InitGate: failed: %s share mem is not enough(%d > %d)", table, static_cast<int>(rows.size()),
                capacity);
    return false;
}

// An empty vector is skipped because its data pointer, and the table's base, may be null.
template <class Row>
void Place(const std::vector<Row>& rows, std::byte* base) {
    if (!rows.empty()) std::memcpy(base, rows.data(), rows.size() * sizeof(Row));
}

// The three capacities are tested before the first copy, so a table that does not fit leaves these
// tables as they were. ClusMsgCtl_Init has already required equal counts when it calls this.
int InitGate(const ClusTables& built) {
    const KrnlShmView& k = View().Krnl;
    if (!Fits(built.Clusters, k.Head->ClusterNum, "cluster") ||
        !Fits(built.Ques, k.Head->ClusterQueNum, "cluster_que") ||
        !Fits(built.Nodes, k.Head->NodeOfClusQueNum, "NodeOfClusQue"))
        return -1;
    Place(built.Clusters, k.cluster);
    Place(built.Ques, k.cluster_que);
    Place(built.Nodes, k.NodeOfClusQue);
    // From here the rows are changed in the segment itself: the view's spans point at the placed
    // tables, not at `built`.
    const ClusTableView t = GateTables();
    for (cluster& c : t.Clusters) c.QueRef = c.QueIdx;
    for (cluster_que& q : t.Ques) {
        q.NodeRef = q.NodeIdx;
        q.Cursor = 0;
    }
    // A node configured without a resume time takes the system's TimeV, which
    // ClusMsgCtl_OnDispatchPause later loads as its pause time.
    for (NodeOfClusQue& n : t.Nodes)
        if (n.ResumeTime == 0) n.ResumeTime = k.Ctrl->Sys.TimeV;
    return 0;
}

bool SameNode(const ClusNodeLine& row, std::string_view name) { return FieldText(row.NodeName) == name; }

// A queue's node row holds a row index and no name, so the name is compared through the line row.
NodeOfClusQue* FindNode(const cluster_que& q, std::string_view name) {
    for (NodeOfClusQue& n : NodesOf(q)) {
        const ClusNodeLine* row = NodeLineRow(n.LineIdx);
        if (row != nullptr && SameNode(*row, name)) return &n;
    }
    return nullptr;
}

// The line is asked for last, which spares the link a lookup for nodes that are paused or out of
// credits.
bool Eligible(const NodeOfClusQue& n) { return n.Credits > 0 && n.Paused == 0 && NodeLineOf(n.LineIdx) >= 0; }

// Call it only after Eligible returned true for the same node: that proves the line row exists,
// and the name is read from it without a test.
void Choose(NodeOfClusQue& n, ClusDest* out) {
    --n.Credits;
    PutFieldText(out->NodeName, FieldText(NodeLineRow(n.LineIdx)->NodeName));
    out->Line = NodeLineOf(n.LineIdx);
}

}  // namespace

ClusState& Clus() {
    static ClusState state;
    return state;
}

// Built anew from the segment on each call. The spans refer to the live rows, so a change made
// through them is seen by later lookups.
ClusTableView GateTables() {
    const KrnlShmView& k = View().Krnl;
    if (k.Head == nullptr) return {};
    return {TableOf<cluster>(k.cluster, k.Head->ClusterNum), TableOf<cluster_que>(k.cluster_que, k.Head->ClusterQueNum),
            TableOf<NodeOfClusQue>(k.NodeOfClusQue, k.Head->NodeOfClusQueNum),
            TableOf<ClusNodeLine>(k.ClusNodeLine, std::min(Clus().NodeLineNum, k.Head->ClusNodeLineNum))};
}

cluster* FindCluster(std::string_view name) {
    for (cluster& c : GateTables().Clusters)
        if (FieldText(c.ClusterName) == name) return &c;
    return nullptr;
}

cluster_que* FindClusQue(const cluster& c, std::string_view name) {
    const auto ques = GateTables().Ques;
    // Negative values are ruled out first, then the sum is taken as size_t so it cannot wrap in 32
    // bits. With 3 queue rows, QueRef 2 and QueNum 2 reach 4 and the cluster yields no queue.
    if (c.QueRef < 0 || c.QueNum < 0 || static_cast<std::size_t>(c.QueRef) + c.QueNum > ques.size()) return nullptr;
    for (cluster_que& q : ques.subspan(static_cast<std::size_t>(c.QueRef), static_cast<std::size_t>(c.QueNum)))
        if (FieldText(q.QueueName) == name) return &q;
    return nullptr;
}

// For a bad range the empty span makes ClusMsgCtl_GetDestNode report no node and FindNode return
// null.
std::span<NodeOfClusQue> NodesOf(const cluster_que& q) {
    const auto nodes = GateTables().Nodes;
    if (q.NodeRef < 0 || q.NodeNum < 0 || static_cast<std::size_t>(q.NodeRef) + q.NodeNum > nodes.size()) return {};
    return nodes.subspan(static_cast<std::size_t>(q.NodeRef), static_cast<std::size_t>(q.NodeNum));
}

ClusNodeLine* NodeLineRow(int row) {
    const auto rows = GateTables().NodeLines;
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? &rows[static_cast<std::size_t>(row)] : nullptr;
}

int NodeLineOf(int rowIdx) {
    ClusNodeLine* row = NodeLineRow(rowIdx);
    if (row == nullptr) return -1;
    // This node's own row is settled once and then answered from the row; the name comparison
    // below is needed the first time only.
    if (row->LineIdx == kClusLineSelf) return kClusLineSelf;
    if (FieldText(row->NodeName) == FieldText(View().Krnl.Ctrl->Sys.LocalNodeName)) {
        row->LineIdx = kClusLineSelf;
        return kClusLineSelf;
    }
    // Asked every time: a lost line's slot can be taken by another node
    // before anything tells the cluster rows.
    char name[kNodeNameSize + 1] = {};
    // LineOfNode takes a C string and the field may lack its NUL, so the name is copied into a
    // zeroed buffer that is one byte longer.
    std::memcpy(name, row->NodeName, FieldText(row->NodeName).size());
    const int line = ClusLink().LineOfNode(name);
    // A result of 0 counts as no line, just as a negative one does.
    row->LineIdx = line > 0 ? line : kClusLineUnknown;
    return row->LineIdx;
}

// The lookups use names cut to the field sizes. The two error codes tell a caller's log whether
// the cluster or its queue is missing.
cluster_que* FindClusQueOrLog(const char* where, const char* clusterName, const char* queueName, const char* clusterTail) {
    const cluster* c = FindCluster(NameText(clusterName, kNodeNameSize));
    if (c == nullptr) {
        ErrHere(kErrClusterUnknown);
        WriteSysLog("%s: cannot found the configure of cluster(%s), please make sure the configuration of cluster%s",
                    where, clusterName, clusterTail);
        return nullptr;
    }
    cluster_que* q = FindClusQue(*c, NameText(queueName, kQueueNameSize));
    if (q == nullptr) {
        ErrHere(kErrClusQueUnknown);
        WriteSysLog("%s: cannot found the configure of cluster queue(cluster is %s, queue is %s), please make sure "
                    "the configuration of cluster",
                    where, clusterName, queueName);
    }
    return q;
}


// Rebuilds the tables from the configuration, compares them with the segment's counts, then sets
// up pools, line rows, lists and tables in that order. A failure on the way returns -1 and leaves
// the later steps undone.
int ClusMsgCtl_Init() {
    const KrnlShmView& k = View().Krnl;
    ClusTables built;
    // A missing record table or a negative count gives no records; the tables are then empty and
    // pass if the segment's counts are 0 too.
    const std::span<const ClusterQueueRecord> records(k.ClusterQue, k.ClusterQue == nullptr ? 0 : static_cast<std::size_t>(std::max(k.Head->ClusQueNum, 0)));
    if (ClusMsgCtl_BuildTables(records, &built) != 0) {
        ErrHere(1);
        WriteSysLog("ClusMsgCtl_Init: maybe system resource is not enough. cannot recalculate the clusmsgctrl "
                    "module's size");
        return -1;
    }
    // The segment was sized with its own counts, so a difference in either direction is refused,
    // even where the rows would fit.
    if (static_cast<std::int64_t>(built.Clusters.size()) != k.Head->ClusterNum ||
        static_cast<std::int64_t>(built.Ques.size()) != k.Head->ClusterQueNum ||
        static_cast<std::int64_t>(built.Nodes.size()) != k.Head->NodeOfClusQueNum) {
        ErrHere(1);
        WriteSysLog("ClusMsgCtl_Init: configuration parameter is different(zorinit, zord)");
        return -1;
    }
    ClusState& s = Clus();
    // The pools come before the lists, which are set up on s.MsgCheckers below.
    ElemPoolInit(s.MsgCheckers, kClusMsgCheckerSize, k.ClusMsgChecker, std::max(k.Head->MaxClusMsgNum, 0));
    ElemPoolInit(s.NodeCheckers, kClusNodeCheckerSize, k.ClusNodeChecker, std::max(k.Head->MaxClusNodeNum, 0));
    // Cleared first, so that a failed ClusNodeLine_Init leaves no rows of an earlier start in
    // view.
    s.NodeLineNum = 0;
    if (ClusNodeLine_Init(built) != 0) return -1;
    for (ElemList& list : s.Lists) ElemListInit(list, kMsgCheckerPool, s.MsgCheckers);
    s.Timeout = k.Ctrl->Sys.ClusMsgTimeout;
    return InitGate(built);
}

// Each choice costs a node one credit. Weights A=2 and B=1 give A, B, A; the fourth call finds no
// credits, refills both and starts again with A. The cursor is kept in the queue's row, so the
// turn carries over from one request to the next.
int ClusMsgCtl_GetDestNode(const char* clusterName, const char* queueName, int, ClusDest* out) {
    cluster_que* q = FindClusQueOrLog("ClusMsgCtl_GetDestNode", clusterName, queueName, "");
    if (q == nullptr || out == nullptr) return -1;
    const std::span<NodeOfClusQue> nodes = NodesOf(*q);
    const int n = static_cast<int>(nodes.size());
    // From the cursor, each node once; the cursor moves past every node tried.
    for (int tried = 0; tried < n; ++tried) {
        // A cursor outside the queue's nodes counts as 0. The modulo is defined because the loop
        // body runs only when n is above 0.
        const int at = q->Cursor >= 0 && q->Cursor < n ? q->Cursor : 0;
        q->Cursor = (at + 1) % n;
        if (Eligible(nodes[at])) {
            Choose(nodes[at], out);
            return kClusDestChosen;
        }
    }
    // A new round: every node's credits back, the first eligible one taken.
    for (NodeOfClusQue& node : nodes) node.Credits = node.Weight;
    // Credits were set to Weight, not added to, so a paused or unreachable node saves up nothing
    // for later. The refill also comes while such a node still holds credits; otherwise it would
    // block the nodes that can serve.
    q->Cursor = 0;
    // A node whose Weight is 0 or less stays ineligible even after the refill.
    for (int at = 0; at < n; ++at) {
        if (!Eligible(nodes[at])) continue;
        Choose(nodes[at], out);
        q->Cursor = (at + 1) % n;
        return kClusDestChosen;
    }
    // Reached as well when the queue has no nodes, since both loops then run zero times.
    ErrHere(kErrNoClusNode);
    return kClusDestNone;
}

// Pauses or resumes the node for this one queue; its entries in other queues keep their own state
// and go on being chosen.
int ClusMsgCtl_OnDispatchPause(const char* clusName, const char* rcvQName, const char* node, int reason) {
    cluster_que* q = FindClusQueOrLog("ClusMsgCtl_OnDispatchPause", clusName, rcvQName, "");
    if (q == nullptr) return -1;
    NodeOfClusQue* n = FindNode(*q, NameText(node, kNodeNameSize));
    if (n == nullptr) {
        ErrHere(kErrLocateUnknown);
        WriteSysLog("ClusMsgCtl_OnDispatchPause: cannot found the configure of cluster queue locate(cluster is %s, "
                    "queue is %s, locate is %s), please make sure the configuration of cluster",
                    clusName, rcvQName, node);
        return -1;
    }
    // A repeated pause loads the full time again, so the countdown restarts. A reason that is
    // neither pause nor resume changes nothing and still returns 0.
    if (reason == kDispatchPause) {
        n->Paused = 1;
        n->PauseRemTime = n->ResumeTime;
    } else if (reason == kDispatchResume) {
        n->Paused = 0;
        n->PauseRemTime = -1;
    }
    return 0;
}

// Paused nodes come back here without a resume message. With 30 seconds left and calls of 10, the
// time goes 20, 10, 0, and the third call resumes the node.
void ClusMsgCtl_MoniPause(int elapsed) {
    for (NodeOfClusQue& n : GateTables().Nodes) {
        if (n.PauseRemTime < 0) continue;
        // A negative elapsed counts as 0, so the time cannot grow, and the floor of 0 keeps an
        // overshoot from looking like the -1 of a node without a countdown.
        n.PauseRemTime = std::max(n.PauseRemTime - std::max(elapsed, 0), 0);
        // Credits and cursor stay as they are, so a resumed node rejoins the current round with
        // what it had left.
        if (n.Paused != 0 && n.PauseRemTime == 0) {
            n.Paused = 0;
            n.PauseRemTime = -1;
        }
    }
}
