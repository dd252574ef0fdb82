/*
 * Turns the counts in a segment's header into byte offsets for its tables. Each segment function
 * lists count and record size per table, and LayOut passes the list to LayOutTables, which walks
 * it once, checking sizes before they are multiplied. The row order is the contract: offsets are
 * looked up by enum value, and creator and attachers must arrive at the same numbers.
 */
#include "node/layout.h"

namespace {

template <class Table, std::size_t N>
bool LayOut(std::int64_t headerSize, const std::array<TableSpec, N>& tables,
            SegmentLayout<Table>* out) {
    // Catches a missing or extra row at compile time, but not two swapped rows, which would
    // compile and give both tables wrong offsets.
    static_assert(N == static_cast<std::size_t>(Table::Count));
    return LayOutTables(headerSize, tables, out->Offset, &out->Total);
}

}  // namespace

bool LayOutTables(std::int64_t headerSize, std::span<const TableSpec> tables,
                  std::span<std::uint32_t> offsets, std::uint32_t* total) {
    // The offsets span must hold an entry for each table, as the loop writes by table index
    // without a further check.
    if (headerSize < 0 || headerSize > kMaxSegmentLength || offsets.size() < tables.size())
        return false;
    // Every count is at most INT32_MAX in practice and checked below before it
    // is multiplied, so the running end stays far inside 64 bits.
    std::int64_t end = headerSize;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const TableSpec& t = tables[i];
        if (t.count < 0 || t.recordSize < 0 || t.count > kMaxSegmentLength ||
            t.recordSize > kMaxSegmentLength)
            return false;
        // Example with the 32-byte API header: three 28-byte rows start at 32 and end at 116, so
        // the next table starts at 120. An empty table still gets an aligned offset, which may
        // equal that of the table after it.
        const std::int64_t start = AlignUp(end);
        // Dividing the remaining room by the count tests the product without forming it; a count
        // of 0 is excluded to avoid dividing by zero.
        if (t.count != 0 && t.recordSize > (kMaxSegmentLength - start) / t.count)
            return false;
        end = start + t.count * t.recordSize;
        // Still needed after the division: rounding up can push start just past the limit, and an
        // empty table skips the test above.
        if (end > kMaxSegmentLength) return false;
        offsets[i] = static_cast<std::uint32_t>(start);
    }
    *total = static_cast<std::uint32_t>(end);
    return true;
}

bool LayOutKrnlShm(const KrnlShmHead& h, KrnlShmLayout* out) {
    // Rows follow KrnlTable. The 60-byte header puts Ctrl at 64, and its 728 bytes end at 792,
    // where UpNode begins. LineNum sizes four tables, the receive and send state and buffers,
    // besides SIP, so a line index is valid in all of them.
    const std::array<TableSpec, 18> tables{{
        {1, sizeof(KrnlCtrl)},
        {h.UpNodeNum, sizeof(UpNodeRecord)},
        {h.DownNodeNum, sizeof(DownNodeRecord)},
        {h.LineNum, kSipSize},
        {h.AdjNodeNum, kAnpSize},
        {h.LineNum, kLineRcvStateSize},
        {h.LineNum, kLineBufSize},
        {h.LineNum, kLineSndStateSize},
        {h.LineNum, kLineBufSize},
        {h.PrgTypeNum, sizeof(ProgramRecord)},
        {h.RouteNum, sizeof(RouteRecord)},
        {h.ClusQueNum, sizeof(ClusterQueueRecord)},
        {h.ClusterNum, kClusterSize},
        {h.ClusterQueNum, kClusterQueSize},
        {h.NodeOfClusQueNum, kNodeOfClusQueSize},
        {h.ClusNodeLineNum, kClusNodeLineSize},
        {h.MaxClusMsgNum, kClusMsgCheckerSize},
        {h.MaxClusNodeNum, kClusNodeCheckerSize},
    }};
    return LayOut(sizeof(KrnlShmHead), tables, out);
}

bool LayOutApiShm(const ApiShmHead& h, ApiShmLayout* out) {
    // Widened to 64 bits before adding, so two large counts cannot overflow. The sum sizes both
    // AllPrgRgs and ZorMsgGetor, giving them equal row counts.
    const std::int64_t sessions = std::int64_t{h.ProcessNum} + h.ZcliProcNum;
    // A negative word must not hide behind a positive sum.
    if (h.ProcessNum < 0 || h.ZcliProcNum < 0) return false;
    const std::array<TableSpec, 8> tables{{
        {h.PrgTypeNum, kPrgRunRowSize},
        {sessions, kPrgRgsRowSize},
        {1, sizeof(LinkHead)},
        {1, sizeof(LinkHead)},
        {h.SendBufferNum, kDataUnitSize},
        {h.RecvBufferNum, kDataUnitSize},
        {sessions, kZorMsgGetorSize},
        {1, sizeof(LinkHead)},
    }};
    return LayOut(sizeof(ApiShmHead), tables, out);
}

bool LayOutMsgShm(const MsgShmHead& h, std::int32_t defaultQueNum, MsgShmLayout* out) {
    // Rows follow MsgTable. Tables sharing a count, such as the four sized by SndQueNum or the
    // three by PriorityNum, have matching row numbers. The closing single-row entries are list
    // heads and the topic head, present even when the topic counts are 0.
    const std::array<TableSpec, 27> tables{{
        {h.SndQueNum, kSndPersistSize},
        {h.SndQueNum, sizeof(SND_Q)},
        {h.RcvQueNum, sizeof(RcvQ)},
        {defaultQueNum, kDefaultQueSize},
        {h.SndMsgDesNum, kMsgDesSize},
        {h.RcvMsgDesNum, kMsgDesSize},
        {h.SndUnitHeadNum, kDataFileUnitHeadSize},
        {h.RcvUnitHeadNum, kDataFileUnitHeadSize},
        {h.TransNum, kTransInfoSize},
        {h.SndQueNum, kSndWinSize},
        {h.RcvHistoryNum, kRcvHistorySize},
        {h.SndMsgNum, kSndMsgSize},
        {h.SndSysNum, kSndSysSize},
        {h.SndRoutedNum, kSndRoutedSize},
        {h.SndQueNum, sizeof(SendQueueRecord)},
        {h.RcvQueNum, sizeof(RecvQueueRecord)},
        {h.PriorityNum, sizeof(PriorRecord)},
        {h.PriorityNum, sizeof(PriorityDes)},
        {h.PriorityNum, kPriorityCtlSize},
        {h.DataUnitNum, kDataUnitSize},
        {h.RcvMsgNum, kRcvMsgSize},
        {h.MaxTopicNum, kTopicNodeSize},
        {h.MaxSubNum, kSubRecordSize},
        {1, sizeof(LinkHead)},
        {1, sizeof(LinkHead)},
        {1, kTopicHeadSize},
        {1, sizeof(LinkHead)},
    }};
    return LayOut(sizeof(MsgShmHead), tables, out);
}
