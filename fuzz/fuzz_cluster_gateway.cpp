// A cluster gateway takes message blocks, checks and check answers from its
// peers. Whatever they hold and in whatever order, with lines coming and
// going and time passing: every checker and node checker stays either free
// or on exactly one list of its owner, no pool loses an element, a node's
// credits stay within its weight, and the round-robin cursor within its
// queue.
//
// The input is a sequence of 4-byte records: an operation and three
// argument bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_node_env.h"
#include "kernel/cluster/cluster_ctl.h"
#include "kernel/cluster/cluster_link.h"
#include "kernel/cluster/cluster_size.h"
#include "kernel/cluster/cluster_state.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/process/kernel_clock.h"
#include "kernel/process/zord.h"
#include "kernel/records/rcvhist_records.h"
#include "node/segments.h"

namespace {

// With only three message checkers and five node checkers, a handful of records can use up either
// pool, so inputs also reach the state where nothing is free.
constexpr int kMsgCheckers = 3;
constexpr int kNodeCheckers = 5;
constexpr int kHistories = 2;

// The record starts zeroed and each copy stops one byte short of its field, so every name ends in
// a zero even if it is cut.
ClusterQueueRecord Rec(const char* cluster, const char* queue, const char* locate, int weight) {
    ClusterQueueRecord r{};
    std::strncpy(r.ClusterName, cluster, sizeof r.ClusterName - 1);
    std::strncpy(r.QueueName, queue, sizeof r.QueueName - 1);
    std::strncpy(r.QueueLocate, locate, sizeof r.QueueLocate - 1);
    r.Weight = weight;
    return r;
}

// Owns the memory that View() points into. The view keeps raw pointers from data(), so the vectors
// must not be resized after construction and the object must outlive every gateway call. CQ has a
// record on the local node N0 and one on UP, while CQ2 is on UP and DN only.
struct Gateway {
    KrnlShmHead krnlHead{};
    KrnlCtrl ctrl{};
    std::vector<ClusterQueueRecord> records = {Rec("CL", "CQ", "N0", 3), Rec("CL", "CQ", "UP", 1),
                                               Rec("CL", "CQ2", "UP", 1), Rec("CL", "CQ2", "DN", 2)};
    std::vector<std::byte> clusters, ques, nodes, nodeLines, checkers, nodeCheckers;
    MsgShmHead msgHead{};
    std::vector<RcvHistory> history = std::vector<RcvHistory>(kHistories);

    // What the fake link does.
    bool upLine = true, dnLine = false, senderLine = true;
    // Returned by the fake send for each packet. While it is not 0, node checks are not recorded
    // in nodeChecks either.
    int sendResult = 0;
    std::int32_t localResult = kChkNotReceived;
    std::int32_t now = 1000;
    std::vector<std::vector<std::uint8_t>> nodeChecks;   // last node checks sent

    // ClusMsgCtl_CalcSize must come first: the counts it derives from the records go into krnlHead
    // and also size the areas, and the two must agree. The same holds for the fixed numbers, such
    // as ClusNodeLineNum = 3 and the three entries of nodeLines.
    Gateway() {
        std::int32_t c = 0, q = 0, n = 0;
        ClusMsgCtl_CalcSize(records, &c, &q, &n);
        krnlHead.ClusQueNum = static_cast<std::int32_t>(records.size());
        krnlHead.ClusterNum = c;
        krnlHead.ClusterQueNum = q;
        krnlHead.NodeOfClusQueNum = n;
        krnlHead.ClusNodeLineNum = 3;
        krnlHead.MaxClusMsgNum = kMsgCheckers;
        krnlHead.MaxClusNodeNum = kNodeCheckers;
        std::strcpy(ctrl.Sys.LocalNodeName, "N0");
        ctrl.Sys.TimeV = 3;
        ctrl.Sys.ClusMsgTimeout = 5;
        clusters.resize(static_cast<std::size_t>(c) * kClusterSize);
        ques.resize(static_cast<std::size_t>(q) * kClusterQueSize);
        nodes.resize(static_cast<std::size_t>(n) * kNodeOfClusQueSize);
        nodeLines.resize(3 * kClusNodeLineSize);
        checkers.resize(kMsgCheckers * kClusMsgCheckerSize);
        nodeCheckers.resize(kNodeCheckers * kClusNodeCheckerSize);
        KrnlShmView& k = View().Krnl;
        k.Head = &krnlHead;
        k.Ctrl = &ctrl;
        k.ClusterQue = records.data();
        k.cluster = clusters.data();
        k.cluster_que = ques.data();
        k.NodeOfClusQue = nodes.data();
        k.ClusNodeLine = nodeLines.data();
        k.ClusMsgChecker = checkers.data();
        k.ClusNodeChecker = nodeCheckers.data();
        msgHead.RcvHistoryNum = kHistories;
        View().Msg.Head = &msgHead;
        View().Msg.RcvHistory = reinterpret_cast<std::byte*>(history.data());
    }

    // The gateway object lives on from one input to the next, so what an earlier input changed is
    // put back here to make a failure repeat from its own input alone. The link answers, clock and
    // history are restored before ClusMsgCtl_Init runs.
    void Reset() {
        upLine = senderLine = true;
        dnLine = false;
        sendResult = 0;
        localResult = kChkNotReceived;
        now = 1000;
        nodeChecks.clear();
        std::memset(history.data(), 0, history.size() * sizeof(RcvHistory));
        if (ClusMsgCtl_Init() != 0) FuzzFail("the gateway does not start");
    }

    // Counts each pool from the raw elements and compares with the counts the kernel code reports.
    // It holds between operations, not in the middle of one.
    void CheckPools() const {
        const auto* c = reinterpret_cast<const ClusMsgChecker*>(checkers.data());
        int checking = 0, waiting = 0, nodeCheckersHeld = 0;
        for (int i = 0; i < kMsgCheckers; ++i) {
            // Node checkers under a free checker are not counted, so a checker released while
            // still holding some shows up below as a lost node checker.
            if (c[i].Elem.Allocated == 0) continue;
            if (c[i].State == kMsgCheckerChecking) ++checking;
            else if (c[i].State == kMsgCheckerAnswerPending) ++waiting;
            else FuzzFail("an allocated checker on no list");
            for (const ElemList& list : c[i].NodeCheckers) nodeCheckersHeld += list.Head.Num;
        }
        // State and list must agree one by one, and the sum must fill the pool. With one checker
        // checking and one awaiting an answer, exactly one of the three must be free; a checker on
        // both lists would raise the sum to 4.
        if (checking != ClusCheckersOnList(0) || waiting != ClusCheckersOnList(1) ||
            checking + waiting + ClusFreeMsgCheckers() != kMsgCheckers)
            FuzzFail("a checker is lost or on two lists");
        if (nodeCheckersHeld + ClusFreeNodeCheckers() != kNodeCheckers) FuzzFail("a node checker is lost");
        const auto* n = reinterpret_cast<const NodeOfClusQue*>(nodes.data());
        // Both ends are allowed: a node of weight 3 may hold 0 to 3 credits.
        for (int i = 0; i < krnlHead.NodeOfClusQueNum; ++i)
            if (n[i].Credits < 0 || n[i].Credits > n[i].Weight) FuzzFail("credits outside the weight");
        const auto* q = reinterpret_cast<const cluster_que*>(ques.data());
        // A queue with two nodes allows cursor 0 or 1. A queue with no node would fail for any
        // cursor, so each queue must have at least one.
        for (int i = 0; i < krnlHead.ClusterQueNum; ++i)
            if (q[i].Cursor < 0 || q[i].Cursor >= q[i].NodeNum) FuzzFail("cursor outside its queue");
    }
};

// The link steps and the clock capture nothing and reach the gateway through this pointer, so it
// must be set before any of them runs.
Gateway* g_gate = nullptr;

// Replaces the link and the clock with fakes that answer from g_gate. The steps are given by
// position, so their order must follow the members of ClusLinkSteps.
void InstallLink() {
    ClusLink() = ClusLinkSteps{
        [](const char* node) {
            const std::string_view n(node);
            if (n == "UP") return g_gate->upLine ? 1 : kNoLink;
            if (n == "DN") return g_gate->dnLine ? 2 : kNoLink;
            if (n == "SND") return g_gate->senderLine ? 3 : kNoLink;
            return kNoLink;
        },
        [](int, std::span<const std::uint8_t> packet) {
            const UD_HEAD head = HeadOf(packet);
            // Only a check whose send succeeds is kept, so a later answer always belongs to a
            // check that left the gateway. The bytes are copied because the span belongs to the
            // caller.
            if (g_gate->sendResult == 0 && head.Type == UD_CHECK && head.Pkt == CHKREQ) {
                // At most eight checks are kept; the ninth pushes out the oldest.
                if (g_gate->nodeChecks.size() >= 8) g_gate->nodeChecks.erase(g_gate->nodeChecks.begin());
                g_gate->nodeChecks.emplace_back(packet.begin(), packet.end());
            }
            return g_gate->sendResult;
        },
        [](int, std::span<std::uint8_t>) {},
        [](int, std::span<std::uint8_t>) { return 0; },
        [](int, std::span<std::uint8_t> packet) {
            // Answers in place, in the first entry only, and leaves the entry's other fields as
            // they were.
            MSG_CHECK entry = HostRecordAt<MSG_CHECK>(packet, kCheckEntriesOffset);
            entry.Result = g_gate->localResult;
            PutHostRecord(packet, kCheckEntriesOffset, entry);
        },
        [](int, std::span<std::uint8_t>) {},
        [](int, std::span<std::uint8_t>, int) {},
        // One history record per sender.
        [](const UD_HEAD& head) { return head.src[0] == 'S' ? 0 : 1; },
        [](int) { return 0; }};
    // Time moves only when a record says so, which keeps timeouts repeatable.
    SetKernelClock([](std::int32_t* now) {
        *now = g_gate->now;
        return true;
    });
}

// XX is in none of the records, so the gateway also meets a queue name it does not have.
constexpr const char* kQueues[] = {"CQ", "CQ2", "XX"};
constexpr const char* kNodes[] = {"", "N0", "UP", "DN"};
constexpr const char* kSenders[] = {"SND", "OTHER"};

// Spreads two input bytes over the header fields. For a = 38 the sender is SND (bit 0 clear), the
// destination CL (bit 1 set), the queue CQ (9 % 3 = 0) and the real receiver UP (2 % 4 = 2).
UD_HEAD Head(std::uint8_t type, std::uint8_t pkt, int len, std::uint8_t a, std::uint8_t b) {
    UD_HEAD head{};
    head.Type = type;
    head.Pkt = pkt;
    head.PktLen = static_cast<std::int16_t>(len);
    PutName(head.src, kSenders[a & 1]);
    PutName(head.dest, (a & 2) != 0 ? "CL" : "ELSE");
    PutName(head.SndQName, "SQ");
    PutName(head.RcvQName, kQueues[(a >> 2) % 3]);
    PutName(head.RealRcv, kNodes[(a >> 4) % 4]);
    head.ClusterFlag = (b & 1) != 0 ? 0 : 1;
    head.DisptributeFlag = (b & 2) != 0 ? 1 : 0;
    head.PriorityIdx = static_cast<std::uint8_t>((b >> 2) % 12);
    return head;
}

void OneStep(const std::uint8_t* r) {
    Gateway& g = *g_gate;
    switch (r[0] % 6) {
    case 0: {   // a sender's check
        // Gives room for zero, one or two entries, so a check without any entry occurs too.
        const int len = kCheckEntriesOffset + (r[3] % 3) * kCheckEntrySize;
        std::vector<std::uint8_t> pkt(static_cast<std::size_t>(len), 0);
        PutHead(pkt, Head(UD_CHECK, CHKREQ, len, r[1], r[2]));
        CHECK_HEAD check{};
        // Only 16 ids are possible, so repeated ids are frequent. For r[3] = 37 the check has one
        // entry (37 % 3) and id 2 (37 >> 4).
        check.CheckId[1] = r[3] >> 4;
        PutHostRecord(std::span(pkt), kCheckHeadOffset, check);
        zor_clus_ongetcheck(3, pkt);
        break;
    }
    case 1: {   // a node's answer, maybe spoiled
        if (g.nodeChecks.empty()) break;
        // Works on a copy and leaves the recorded check in place, so the same check can be
        // answered several times or long after it was sent.
        std::vector<std::uint8_t> pkt = g.nodeChecks[r[1] % g.nodeChecks.size()];
        MSG_CHECK entry = HostRecordAt<MSG_CHECK>(pkt, kCheckEntriesOffset);
        // The signed remainder runs from -7 to 7: byte 0xF3 is -13 and gives -5.
        entry.Result = static_cast<std::int8_t>(r[2]) % 8;
        PutHostRecord(std::span(pkt), kCheckEntriesOffset, entry);
        CHECK_HEAD check = HostRecordAt<CHECK_HEAD>(pkt, kCheckHeadOffset);
        // The signed shift gives -64 to 63, which covers negative indexes and ones beyond the
        // pool. For r[3] = 5 the index becomes 2 and the broadcast flag is cleared, while the node
        // checker index stays as sent.
        if ((r[3] & 1) != 0) check.ClusMsgCheckerIdx = static_cast<std::int8_t>(r[3]) >> 1;
        if ((r[3] & 2) != 0) check.ClusNodeCheckerIdx = static_cast<std::int8_t>(r[3]) >> 2;
        if ((r[3] & 4) != 0) check.BroadcastFlag = 0;
        PutHostRecord(std::span(pkt), kCheckHeadOffset, check);
        // Cuts 1 to 40 bytes off the end. This comes last because the records above are written at
        // their full offsets.
        if ((r[3] & 8) != 0) pkt.resize(pkt.size() - 1 - r[2] % 40);
        ClusMsgCtl_OnCheckAck(std::span<const std::uint8_t>(pkt));
        break;
    }
    case 2: {   // a message block
        std::vector<std::uint8_t> pkt(kMsgHeadLen + 8, 0);
        PutHead(pkt, Head(UD_BUFMSG, MSGBLOCK, kMsgHeadLen + 8, r[1], r[2]));
        MSG_PK pk{};
        // Three sequence numbers and 16 request ids under one fixed request time make repeated and
        // out-of-order blocks of the same message likely.
        pk.Seq = r[3] % 3;
        pk.MsgReqTime = 7;
        pk.MsgReqId = r[3] >> 4;
        PutHostRecord(std::span(pkt), kMsgPkOffset, pk);
        zor_clus_ongetmsg(3, pkt);
        break;
    }
    case 3:   // time passes
        // The clock and the timer interval move by the same 0 to 7 before the timer runs. One step
        // of 6 or 7 is already more than the ClusMsgTimeout of 5.
        g.now += r[1] % 8;
        KernelTimer().KrnlTimeIntval = r[1] % 8;
        ClusMsgCtl_OnTimer();
        break;
    case 4:   // lines and sends change
        // These settings last until the next record of this kind or the next Reset.
        g.upLine = (r[1] & 1) != 0;
        g.dnLine = (r[1] & 2) != 0;
        g.senderLine = (r[1] & 4) != 0;
        g.sendResult = (r[1] & 8) != 0 ? kSendBusy : 0;
        g.localResult = static_cast<std::int8_t>(r[2]) % 8;
        break;
    default:   // a dispatch pause, and a pass of the main loop
        // The pause may name an unknown queue or an empty node. ClusMsgCtl_Run is called nowhere
        // else here, so work left for the main loop gathers until such a record comes.
        ClusMsgCtl_OnDispatchPause("CL", kQueues[r[1] % 3], kNodes[r[2] % 4], r[3] % 7);
        ClusMsgCtl_Run();
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    static Gateway gate;
    g_gate = &gate;
    InstallLink();
    gate.Reset();
    // One to three bytes left at the end are ignored. The pools are checked after every record, so
    // a failure points to the operation that caused it.
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        OneStep(data + at);
        gate.CheckPools();
    }
    return 0;
}
