/*
 * Points the process's single view at the tables of the three shared segments. Each Map call reads
 * the counts in the segment's own header, lets the layout function turn them into byte offsets,
 * compares the total with the length the header states, and only then fills its part of the view.
 * The message segment is laid out with a count from the kernel segment, so that one must be mapped
 * before it; the API segment depends on neither. Other code reaches the tables through View().
 */
#include "node/segments.h"

#include "node/env.h"
#include "node/log.h"

namespace {

// Layout offsets are in bytes from the segment's start, so they are added before the cast. Each
// process adds them to its own mapping address, which may differ from that of another process.
template <class T, class Table>
T* At(void* base, const SegmentLayout<Table>& layout, Table t) {
    return reinterpret_cast<T*>(static_cast<std::byte*>(base) + layout[t]);
}

// Gives the Map calls their one failure result, so the code and the -1 cannot drift apart.
int BadSegment() {
    SetLastCode(kErrBadSegment);
    return -1;
}

// Lets an operator change the trace of a running node.
void RefreshTrace(const KrnlCtrl& ctrl) {
    // Runs only when the kernel or the message segment is mapped, so a process takes up changed
    // values at its next such call.
    SetDbgMode(ctrl.Sys.DebugMode);
    SetDbgLevel(ctrl.Sys.DebugLevel);
}

}  // namespace

// Built on the first call and shared by the whole process; the reference stays valid after a
// reset, which assigns to the same object.
ProcessView& View() {
    static ProcessView view;
    return view;
}

// Only forgets the addresses, handles and file names; it unmaps and closes nothing. Pointers taken
// from the view earlier are not cleared.
void ResetIpcHandles() { View() = ProcessView{}; }

int MapKrnlShm(void* address) {
    if (address == nullptr) return BadSegment();
    const auto& head = *static_cast<const KrnlShmHead*>(address);
    KrnlShmLayout l;
    // The layout must succeed before its total means anything, hence the order of the two tests. A
    // segment whose header states even one byte more or less than its counts add up to is refused.
    if (!LayOutKrnlShm(head, &l) || static_cast<std::int64_t>(l.Total) != head.TotalLen)
        return BadSegment();
    // Nothing in the view has changed up to here, so a refused segment leaves an earlier mapping
    // as it was.
    KrnlShmView& v = View().Krnl;
    v.Head = static_cast<KrnlShmHead*>(address);
    v.Ctrl = At<KrnlCtrl>(address, l, KrnlTable::Ctrl);
    v.UpNode = At<UpNodeRecord>(address, l, KrnlTable::UpNode);
    v.DownNode = At<DownNodeRecord>(address, l, KrnlTable::DownNode);
    v.SIP = At<std::byte>(address, l, KrnlTable::SIP);
    v.ANP = At<std::byte>(address, l, KrnlTable::ANP);
    v.LineRcvState = At<std::byte>(address, l, KrnlTable::LineRcvState);
    v.LineRcvBuf = At<std::byte>(address, l, KrnlTable::LineRcvBuf);
    v.LineSndState = At<std::byte>(address, l, KrnlTable::LineSndState);
    v.LineSndBuf = At<std::byte>(address, l, KrnlTable::LineSndBuf);
    v.PrgMstTbl = At<ProgramRecord>(address, l, KrnlTable::PrgMstTbl);
    v.ROUTETBL = At<RouteRecord>(address, l, KrnlTable::ROUTETBL);
    v.ClusterQue = At<ClusterQueueRecord>(address, l, KrnlTable::ClusterQue);
    v.cluster = At<std::byte>(address, l, KrnlTable::cluster);
    v.cluster_que = At<std::byte>(address, l, KrnlTable::cluster_que);
    v.NodeOfClusQue = At<std::byte>(address, l, KrnlTable::NodeOfClusQue);
    v.ClusNodeLine = At<std::byte>(address, l, KrnlTable::ClusNodeLine);
    v.ClusMsgChecker = At<std::byte>(address, l, KrnlTable::ClusMsgChecker);
    v.ClusNodeChecker = At<std::byte>(address, l, KrnlTable::ClusNodeChecker);
    v.Layout = l;
    // Needs Ctrl, which was set just above from the same segment.
    RefreshTrace(*v.Ctrl);
    return 0;
}

int MapApiShm(void* address) {
    if (address == nullptr) return BadSegment();
    const auto& head = *static_cast<const ApiShmHead*>(address);
    ApiShmLayout l;
    if (!LayOutApiShm(head, &l) || static_cast<std::int64_t>(l.Total) != head.TotalLen)
        return BadSegment();
    // No trace refresh here: KrnlCtrl lies in the kernel segment, which need not be mapped yet.
    ApiShmView& v = View().Api;
    v.Head = static_cast<ApiShmHead*>(address);
    v.PrgRunTbl = At<PrgRunRow>(address, l, ApiTable::PrgRunTbl);
    v.AllPrgRgs = At<PrgRgsRow>(address, l, ApiTable::AllPrgRgs);
    v.FreeSndBuf = At<LinkHead>(address, l, ApiTable::FreeSndBuf);
    v.FreeRcvBuf = At<LinkHead>(address, l, ApiTable::FreeRcvBuf);
    v.SndBuf = At<DataUnit>(address, l, ApiTable::SndBuf);
    v.RcvBuf = At<DataUnit>(address, l, ApiTable::RcvBuf);
    v.ZorMsgGetor = At<std::byte>(address, l, ApiTable::ZorMsgGetor);
    v.FreeGetor = At<LinkHead>(address, l, ApiTable::FreeGetor);
    v.Layout = l;
    return 0;
}

int MapMsgShm(void* address) {
    const KrnlShmView& krnl = View().Krnl;
    // A mapped kernel segment is told by its Head, which is set together with Ctrl; the refresh at
    // the end relies on that.
    if (address == nullptr || krnl.Head == nullptr) return BadSegment();
    const auto& head = *static_cast<const MsgShmHead*>(address);
    MsgShmLayout l;
    if (!LayOutMsgShm(head, krnl.Head->DefaultQueNum, &l) ||
        static_cast<std::int64_t>(l.Total) != head.TotalLen)
        return BadSegment();
    MsgShmView& v = View().Msg;
    v.Head = static_cast<MsgShmHead*>(address);
    v.SndPersist = At<std::byte>(address, l, MsgTable::SndPersist);
    // SndQ and SendQueue are read with the same queue index, as are RcvQTbl and RecvQueue: one row
    // of each describes the same queue.
    v.SndQ = At<SND_Q>(address, l, MsgTable::SndQ);
    v.RcvQTbl = At<RcvQ>(address, l, MsgTable::RcvQ);
    v.DefaultQue = At<std::byte>(address, l, MsgTable::DefaultQue);
    v.SndMsgDes = At<MsgDes>(address, l, MsgTable::SndMsgDes);
    v.RcvMsgDes = At<MsgDes>(address, l, MsgTable::RcvMsgDes);
    // The unit heads stay plain bytes here, so a reader must cast to DataFileUnitHead before
    // adding a row; adding it first would step by single bytes.
    v.SndFileUnitHead = At<std::byte>(address, l, MsgTable::SndFileUnitHead);
    v.RcvFileUnitHead = At<std::byte>(address, l, MsgTable::RcvFileUnitHead);
    v.TransInfo = At<std::byte>(address, l, MsgTable::TransInfo);
    v.SndWin = At<std::byte>(address, l, MsgTable::SndWin);
    v.RcvHistory = At<std::byte>(address, l, MsgTable::RcvHistory);
    v.SndMsg = At<std::byte>(address, l, MsgTable::SndMsg);
    v.SndSys = At<std::byte>(address, l, MsgTable::SndSys);
    v.SndRouted = At<std::byte>(address, l, MsgTable::SndRouted);
    v.SendQueue = At<SendQueueRecord>(address, l, MsgTable::SendQueue);
    v.RecvQueue = At<RecvQueueRecord>(address, l, MsgTable::RecvQueue);
    v.Prior = At<PriorRecord>(address, l, MsgTable::Prior);
    v.PriorityDesTbl = At<PriorityDes>(address, l, MsgTable::PriorityDes);
    v.PriorityCtl = At<std::byte>(address, l, MsgTable::PriorityCtl);
    // One table for the Buff units of the receive queues; each queue reaches its units by adding
    // its DataUnitPtr.
    v.DataUnitTbl = At<DataUnit>(address, l, MsgTable::DataUnit);
    v.RcvMsg = At<std::byte>(address, l, MsgTable::RcvMsg);
    v.TopicNode = At<std::byte>(address, l, MsgTable::TopicNode);
    v.SubRecord = At<std::byte>(address, l, MsgTable::SubRecord);
    v.FreeTopicNode = At<LinkHead>(address, l, MsgTable::FreeTopicNode);
    v.FreeSubRecord = At<LinkHead>(address, l, MsgTable::FreeSubRecord);
    v.TopicHead = At<std::byte>(address, l, MsgTable::TopicHead);
    v.ActiveSndWin = At<LinkHead>(address, l, MsgTable::ActiveSndWin);
    v.Layout = l;
    RefreshTrace(*krnl.Ctrl);
    return 0;
}
