/*
 * Turns the loaded configuration into the header words and byte sizes of the node's four segments.
 * BuildShmHeads runs one builder per segment: each adds up its counts in 64 bits, stores them
 * through Word, which refuses what a 32-bit header word cannot hold, and then has the filled
 * header laid out to learn the segment's length. The first refusal is logged and ends the whole
 * computation. The kernel builder has to come first, because the message segment is laid out with
 * the DefaultQueNum it stores.
 */
#include "zor/zor_sizes.h"

#include <climits>

#include "config/keshuser_schema.h"
#include "kernel/cluster/cluster_size.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "zor/zor_queues.h"

namespace {

int SizeError(const char* what, std::int64_t value) {
    ErrHere(kErrConfig);
    WriteSysLog("BuildShmHeads: %s is %lld, it must lie in [0, %d].", what, static_cast<long long>(value),
                INT_MAX);
    return -1;
}

// Stores a 64-bit count in a header word; false (logged) when it does not fit.
bool Word(std::int32_t& word, std::int64_t value, const char* what) {
    // The range is checked before the cast: 2147483647 is still stored, while 2147483648 would
    // turn into a negative word.
    if (value < 0 || value > INT_MAX) {
        SizeError(what, value);
        return false;
    }
    word = static_cast<std::int32_t>(value);
    return true;
}

// A negative size is the layout's way of saying that the segment does not fit, so it gets a
// message about reducing the counts instead of Word's message about a value out of range.
bool Length(std::int32_t& word, std::int64_t size, const char* segment) {
    if (size >= 0) return Word(word, size, segment);
    ErrHere(kErrConfig);
    WriteSysLog("BuildShmHeads: %s would be larger than %d bytes, reduce the configured counts.", segment,
                INT_MAX);
    return false;
}

// The sum of one field over records; a negative field is returned as it is,
// so that the word it would go into refuses it.
template <class Range, class Field>
std::int64_t Sum(const Range& records, Field field) {
    std::int64_t total = 0;
    for (const auto& r : records) {
        // A negative record has to end the sum, because the others could hide it: 20 and -5 would
        // add up to an acceptable 15, whereas this returns -5. No records at all give 0.
        if (r.*field < 0) return r.*field;
        total += r.*field;
    }
    return total;
}

bool BuildKrnlHead(System& sys, KrnlShmHead& h) {
    const std::int64_t u = UpNodes().size(), d = DownNodes().size();
    const std::int64_t k = ClusterQueues().size();
    // This changes the caller's System record, and it must happen before GateWay is tested below,
    // so that no cluster tables are counted for a node without cluster queues.
    if (k < 1) sys.GateWay = 0;
    // The && chain stops at the first word that does not fit, so one refusal gives one log line.
    // The line counts include fixed extra rows besides the nodes: 3 up-nodes and 2 down-nodes give
    // LineNum and AdjNodeNum 10 and DefaultQueNum 6.
    bool ok = Word(h.UpNodeNum, u, "the up-node count") && Word(h.DownNodeNum, d, "the down-node count") &&
              Word(h.LineNum, u + d + 5, "the line count") && Word(h.AdjNodeNum, u + d + 5, "the line count") &&
              Word(h.DefaultQueNum, u + d + 1, "the line count") &&
              Word(h.PrgTypeNum, static_cast<std::int64_t>(Programs().size()), "the program count") &&
              Word(h.RouteNum, static_cast<std::int64_t>(Routes().size()), "the route count") &&
              Word(h.ClusQueNum, k, "the cluster-queue count");
    if (!ok) return false;
    // With GateWay off, the cluster words keep the values they were initialised with, and the
    // layout below sees those.
    if (sys.GateWay != 0) {
        if (ClusMsgCtl_CalcSize(ClusterQueues(), &h.ClusterNum, &h.ClusterQueNum, &h.NodeOfClusQueNum) != 0) {
            ErrHere(-1);
            WriteSysLog("KrnlShmCreat: ClusMsgCtl_CalcSize error.");
            return false;
        }
        ok = Word(h.ClusNodeLineNum, u + d + 1, "the line count") &&
             Word(h.MaxClusMsgNum, sys.MaxClusMsgNum, "MaxClusMsgNum") &&
             Word(h.MaxClusNodeNum, sys.MaxClusNodeNum, "MaxClusNodeNum");
        if (!ok) return false;
    }
    // The length comes last because the layout reads the words stored above.
    return Length(h.TotalLen, ComputeKrnlShmSize(h), "the kernel segment");
}

bool BuildApiHead(const System& sys, ApiShmHead& h) {
    const bool ok = Word(h.PrgTypeNum, static_cast<std::int64_t>(Programs().size()), "the program count") &&
                    Word(h.ProcessNum, sys.ProcessNum, "ProcessNum") &&
                    Word(h.ZcliProcNum, sys.ZcliProcNum, "ZcliProcNum") &&
                    Word(h.SendBufferNum, sys.SendBufferNum, "SendBufferNum") &&
                    Word(h.RecvBufferNum, sys.RecvBufferNum, "RecvBufferNum");
    return ok && Length(h.TotalLen, ComputeApiShmSize(h), "the API segment");
}

bool BuildMsgHead(const System& sys, std::int32_t defaultQueNum, MsgShmHead& h) {
    const auto sendQueues = SendQueues();
    const ReceiveQueueRows rcv = BuildReceiveQueueRows(sys);
    // Units are counted apart by save mode: Disk rows of 1000 and 500 units and a Buff row of 100
    // give RcvUnitHeadNum 1500 and DataUnitNum 100.
    std::int64_t diskUnits = 0, buffUnits = 0;
    for (const RecvQueueRecord& q : rcv.Rows) {
        // Word cannot succeed with a negative value, so this return logs the size and fails before
        // a larger row could hide it in the sum.
        if (q.QueSpaceSize < 0) return Word(h.RcvUnitHeadNum, q.QueSpaceSize, "a receive queue's QueSpaceSize");
        (IsBuffQueue(q.QueSaveMode) ? buffUnits : diskUnits) += q.QueSpaceSize;
    }
    const std::int64_t sndSys = Sum(sendQueues, &SendQueueRecord::QueSysQNum) +
                                Sum(UpNodes(), &UpNodeRecord::SysBuffNum) +
                                Sum(DownNodes(), &DownNodeRecord::SysBuffNum);
    const std::int64_t routed =
        Sum(UpNodes(), &UpNodeRecord::RouteBuffNum) + Sum(DownNodes(), &DownNodeRecord::RouteBuffNum);
    const std::int64_t s = sendQueues.size();

    // The order matters for combined values. RcvHistoryNum refuses a negative NetSndQueNum before
    // RcvMsgNum multiplies by it, so two negative factors cannot pass as a positive product. That
    // product is formed in 64 bits: 70000 x 70000 is 4900000000 and is refused instead of
    // wrapping. The two terms of TransNum were already checked one by one by BuildApiHead.
    const bool ok =
        Word(h.SndQueNum, s, "the send-queue count") &&
        Word(h.RcvQueNum, static_cast<std::int64_t>(rcv.Rows.size()), "the receive-queue count") &&
        Word(h.SndMsgDesNum, Sum(sendQueues, &SendQueueRecord::QueRecordNum), "the send descriptor count") &&
        Word(h.RcvMsgDesNum, Sum(rcv.Rows, &RecvQueueRecord::QueRecordNum), "the receive descriptor count") &&
        Word(h.SndUnitHeadNum, Sum(sendQueues, &SendQueueRecord::QueSpaceSize), "the send unit count") &&
        Word(h.RcvUnitHeadNum, diskUnits, "the Disk receive unit count") &&
        Word(h.TransNum, std::int64_t{sys.ProcessNum} + sys.ZcliProcNum, "ProcessNum + ZcliProcNum") &&
        Word(h.RcvHistoryNum, sys.NetSndQueNum, "NetSndQueNum") &&
        Word(h.SndMsgNum, Sum(sendQueues, &SendQueueRecord::QueSndMsgNum), "the send slot count") &&
        Word(h.SndSysNum, sndSys, "the system packet slot count") &&
        Word(h.SndRoutedNum, routed, "the routed packet slot count") &&
        Word(h.PriorityNum, s * kPriorityRowsPerQueue, "the priority row count") &&
        Word(h.DataUnitNum, buffUnits, "the Buff receive unit count") &&
        Word(h.RcvMsgNum, std::int64_t{sys.RcvHistoryMsgNum} * sys.NetSndQueNum,
             "RcvHistoryMsgNum x NetSndQueNum") &&
        Word(h.PubQueNum, rcv.PubQueNum, "the publish-queue count") &&
        Word(h.SubQueNum, rcv.SubQueNum, "the subscription-queue count") &&
        Word(h.MaxTopicNum, rcv.MaxTopicNum, "MaxTopicNum") && Word(h.MaxSubNum, rcv.MaxSubNum, "MaxSubNum");
    return ok && Length(h.TotalLen, ComputeMsgShmSize(h, defaultQueNum), "the message segment");
}

bool BuildBqsCounts(const System& sys, NodeShmHeads& out) {
    BqsInsCounts& c = out.Bqs;
    // One record type per registration row (its answers) and ten for the
    // kernel-side programs: client-broker sessions wait for answers too.
    const std::int64_t sessions = std::int64_t{sys.ProcessNum} + sys.ZcliProcNum;
    const std::int64_t records = std::int64_t{sys.QINNum} + sys.QOUTNum + sys.QAUXNum;
    // With ProcessNum 40 and ZcliProcNum 20 this gives 70 types but 50 recs, since ZcliProcNum
    // counts only towards the types.
    const bool ok = Word(c.types, sessions + 10, "the buffer-queue type count") &&
                    Word(c.msgs, records, "QINNum + QOUTNum + QAUXNum") &&
                    Word(c.units, records, "QINNum + QOUTNum + QAUXNum") &&
                    Word(c.recs, std::int64_t{sys.ProcessNum} + 10, "ProcessNum + 10");
    if (!ok) return false;
    out.BqsInsSize = ComputeBqsInsSize(c.types, c.msgs, c.units, c.recs);
    // This word is thrown away: it only lets Length apply the same size limit as for the other
    // segments, while the size itself stays in BqsInsSize.
    std::int32_t length = 0;
    return Length(length, out.BqsInsSize, "the buffer-queue segment");
}

}  // namespace

int BuildShmHeads(System* sys, NodeShmHeads* out) {
    // The headers are built in a local copy, so *out is untouched after a failure. GateWay in *sys
    // may already have been cleared by then.
    NodeShmHeads heads;
    if (!BuildKrnlHead(*sys, heads.Krnl) || !BuildApiHead(*sys, heads.Api) ||
        !BuildMsgHead(*sys, heads.Krnl.DefaultQueNum, heads.Msg) || !BuildBqsCounts(*sys, heads))
        return -1;
    *out = heads;
    return 0;
}

std::int64_t ComputeKrnlShmSize(const KrnlShmHead& head) {
    // The layout is made only for its Total; the offsets in it are dropped. The two functions
    // below work the same way.
    KrnlShmLayout layout;
    return LayOutKrnlShm(head, &layout) ? std::int64_t{layout.Total} : -1;
}

std::int64_t ComputeApiShmSize(const ApiShmHead& head) {
    ApiShmLayout layout;
    return LayOutApiShm(head, &layout) ? std::int64_t{layout.Total} : -1;
}

std::int64_t ComputeMsgShmSize(const MsgShmHead& head, std::int32_t defaultQueNum) {
    MsgShmLayout layout;
    return LayOutMsgShm(head, defaultQueNum, &layout) ? std::int64_t{layout.Total} : -1;
}
