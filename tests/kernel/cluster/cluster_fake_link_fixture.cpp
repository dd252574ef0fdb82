// The fake link of the cluster control tests.
#include "kernel/cluster/cluster_fake_link.h"

#include <cstring>

#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/process/kernel_clock.h"

namespace clustest {

namespace {

// The steps and the clock below are lambdas without captures and reach the test's link through
// this pointer. It is null until InstallFakeLink has run.
FakeLink* g_link = nullptr;

// The head of a sender's cluster packet.
UD_HEAD SenderHead(std::uint8_t type, std::uint8_t pkt, std::size_t length, const char* src, const char* cluster,
                   const char* queue) {
    UD_HEAD head{};
    head.Type = type;
    head.Pkt = pkt;
    head.PktLen = static_cast<std::int16_t>(length);
    PutName(head.src, src);
    PutName(head.RealSnd, src);
    // The destination is the cluster's name, not a node's; ClusterFlag marks the packet as such.
    PutName(head.dest, cluster);
    PutName(head.SndQName, "SQ");
    PutName(head.RcvQName, queue);
    head.ClusterFlag = 1;
    return head;
}

// Copies the bytes, because a span does not own them and the caller may reuse its buffer after the
// call.
Sent Keep(int line, std::span<const std::uint8_t> packet) {
    return {line, std::vector<std::uint8_t>(packet.begin(), packet.end())};
}

}  // namespace

std::string GatewayConfig(int maxMsgCheckers, int maxNodeCheckers) {
    std::string config = kerneltest::TestConfig("GateWay = 1\nTimeV = 3\nClusMsgTimeout = 10\nMaxClusMsgNum = " +
                                  std::to_string(maxMsgCheckers) +
                                  "\nMaxClusNodeNum = " + std::to_string(maxNodeCheckers) + "\n");
    // The down node's sections go in ahead of [Program]. That heading must be in the base
    // configuration: insert throws when find returns npos.
    config.insert(config.find("[Program]"), "[DownNode]\n[DownNodeRecord]\nDownName = DN\n");
    // UP is listed before N0 on purpose of the round test, where N0 still comes first: the order
    // of the records does not decide the round.
    return config +
           "[ClusterQueue]\n"
           "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ\nQueueLocate = UP\nWeight = 1\nResumeTime = 0\n"
           "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ\nQueueLocate = N0\nWeight = 3\nResumeTime = 30\n"
           "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ2\nQueueLocate = UP\nWeight = 1\n"
           "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ2\nQueueLocate = DN\nWeight = 1\n";
}

UD_HEAD Sent::head() const { return HeadOf(packet); }
CHECK_HEAD Sent::check() const { return HostRecordAt<CHECK_HEAD>(packet, kCheckHeadOffset); }
MSG_CHECK Sent::entry() const { return HostRecordAt<MSG_CHECK>(packet, kCheckEntriesOffset); }

FakeLink& InstallFakeLink() {
    static FakeLink link;
    // Starts every install from the defaults. The object itself stays the same, so a reference
    // from an earlier call now shows the new state.
    link = FakeLink{};
    g_link = &link;
    // The steps are given by position, so their order must follow the members of ClusLinkSteps.
    ClusLink() = ClusLinkSteps{
        [](const char* node) {
            const auto it = g_link->lines.find(node);
            return it == g_link->lines.end() ? kNoLink : it->second;
        },
        [](int line, std::span<const std::uint8_t> packet) {
            // A packet is kept only on success, so the count in sent is that of packets that
            // really left; any other sendResult is just passed back.
            if (g_link->sendResult == 0) g_link->sent.push_back(Keep(line, packet));
            return g_link->sendResult;
        },
        [](int line, std::span<std::uint8_t> packet) { g_link->toMe.push_back(Keep(line, packet)); },
        [](int line, std::span<std::uint8_t> packet) {
            g_link->routed.push_back(Keep(line, packet));
            return 0;
        },
        [](int, std::span<std::uint8_t> packet) {
            // Stands for this node's receiver: writes the test's result into the packet itself,
            // where the control reads it. Only the first entry is filled in.
            MSG_CHECK entry = HostRecordAt<MSG_CHECK>(packet, kCheckEntriesOffset);
            entry.Result = g_link->localResult;
            PutHostRecord(packet, kCheckEntriesOffset, entry);
        },
        [](int line, std::span<std::uint8_t> packet) { g_link->returned.push_back(Keep(line, packet)); },
        [](int, std::span<std::uint8_t>, int ackCode) { g_link->refusals.push_back(ackCode); },
        KernelClusLink().HistoryOf,
        [](int) { return 0; }};
    // The time is read from the link on every call, so adding to link.now moves the kernel's clock
    // at once.
    SetKernelClock([](std::int32_t* now) {
        *now = g_link->now;
        return true;
    });
    return link;
}

std::vector<std::uint8_t> ClusCheck(const char* src, const char* cluster, const char* queue, std::int32_t checkId,
                                    std::int32_t entries) {
    std::vector<std::uint8_t> pkt(static_cast<std::size_t>(kCheckEntriesOffset + entries * kCheckEntrySize));
    PutHead(pkt, SenderHead(UD_CHECK, CHKREQ, pkt.size(), src, cluster, queue));
    CHECK_HEAD check{};
    // The check id has two parts; the first is the same in every check, so checkId alone tells the
    // checks of one sender apart.
    check.CheckId[0] = 77;
    check.CheckId[1] = checkId;
    PutHostRecord(std::span<std::uint8_t>(pkt), kCheckHeadOffset, check);
    // With more than one entry, all of them name the same message.
    for (int k = 0; k < entries; ++k) {
        MSG_CHECK entry{};
        entry.MsgReqTime = 5;
        entry.MsgReqId = checkId;
        entry.Result = kChkUnanswered;
        entry.RcvQIdx = entry.RcvMsgDesIdx = -2;
        PutHostRecord(std::span<std::uint8_t>(pkt), static_cast<std::size_t>(kCheckEntriesOffset + k * kCheckEntrySize),
                      entry);
    }
    return pkt;
}

std::vector<std::uint8_t> NodeAnswer(const Sent& nodeCheck, std::int32_t result) {
    // Starts from the node check's own bytes, so the check id and both checker indexes come back
    // unchanged. Only the packet kind, the direction and the first entry differ: a check from SND
    // to UP becomes an answer from UP to SND.
    std::vector<std::uint8_t> pkt = nodeCheck.packet;
    UD_HEAD head = HeadOf(pkt);
    head.Pkt = CHKACK;
    std::swap(head.src, head.dest);
    PutHead(pkt, head);
    MSG_CHECK entry = HostRecordAt<MSG_CHECK>(pkt, kCheckEntriesOffset);
    entry.Result = result;
    // Values unlike the -2 of a fresh request, so a place filled in by a node can be told from an
    // empty one.
    entry.RcvQIdx = 1;
    entry.RcvMsgDesIdx = 4;
    PutHostRecord(std::span<std::uint8_t>(pkt), kCheckEntriesOffset, entry);
    return pkt;
}

std::vector<std::uint8_t> ClusBlock(const char* src, const char* cluster, const char* queue, std::int32_t seq,
                                    std::int32_t reqTime, std::int32_t reqId) {
    // 16 zero bytes of content follow the head, and the packet length in the head counts them.
    std::vector<std::uint8_t> pkt(static_cast<std::size_t>(kMsgHeadLen) + 16);
    UD_HEAD head = SenderHead(UD_BUFMSG, MSGBLOCK, pkt.size(), src, cluster, queue);
    head.PriorityIdx = 2;
    PutHead(pkt, head);
    MSG_PK pk{};
    pk.Seq = seq;
    pk.BlkNum = 2;
    pk.MsgReqTime = reqTime;
    pk.MsgReqId = reqId;
    PutHostRecord(std::span<std::uint8_t>(pkt), kMsgPkOffset, pk);
    return pkt;
}

}  // namespace clustest
