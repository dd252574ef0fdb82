// Displays of the send scheduler: a send queue's window with its slots in
// flight (w) and the default queues of the adjacent nodes (5).
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/lines_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"
#include "kernel/records/syspkt_records.h"
#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_find.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_walk.h"

namespace {

// The rows first .. first+count-1 of a table of tableCount records, or null
// when they do not lie inside it.
template <class Record>
const Record* Slice(const std::byte* table, int tableCount, int first, int count) {
    // `first` and `count` mostly come from records in shared memory, so they are checked before
    // the pointer is moved. The result is indexed from 0: with first 40 and count 8, rows[0..7]
    // are the table's rows 40..47.
    if (table == nullptr || !SliceFits(first, count, tableCount)) return nullptr;
    return reinterpret_cast<const Record*>(table) + first;
}

// An index outside the line table, such as a negative one, gives an empty name, so the caller can
// print the window without checking first.
std::string PeerOfLine(int line) {
    const KrnlShmView& krnl = View().Krnl;
    if (line < 0 || line >= krnl.Head->LineNum) return "";
    return Text(reinterpret_cast<const SIP*>(krnl.SIP)[line].PeerName);
}

std::string AdjName(int row) {
    const KrnlShmView& krnl = View().Krnl;
    if (row < 0 || row >= krnl.Head->AdjNodeNum) return "";
    return Text(reinterpret_cast<const ANP*>(krnl.ANP)[row].name);
}

// The system packets of a list whose rows start at `first`; each is printed
// after its prefix.
void PrintSysPackets(const LinkHead& list, int first, int count, const std::string& prefix) {
    // When the range does not fit, the rows are null; WalkRecords then returns an empty list and
    // nothing is read or printed. The printed index k counts from `first`, not from the start of
    // the table.
    const SndSys* rows = Slice<SndSys>(View().Msg.SndSys, View().Msg.Head->SndSysNum, first, count);
    for (const int k : WalkRecords(rows, count, list)) {
        PrintText(prefix);
        Print("SndSysIdx=%d RemTimeToOut=%d SentFlag=%d ", k, rows[k].RemTimeToOut, rows[k].SentFlag);
    }
}

// k is the slot's place among the queue's own slots, the same numbering that the links of the list
// use.
void PrintSlot(const SndMsg& m, int k) {
    Print("SndMsgIdx=%d MsgIndexInSndQ=%d MsgId=<%d,%d,%d> CorrMsgId=<%d,%d,%d> MsgReqVerifyId=%d MsgReqTime=%d "
          "MsgReqId=%d PriorityIdx=%d ReportType=0x%x ReportQName=[%s] CurStatus=%d NeedCheck=%d CheckId=<%d,%d>  "
          "BlkNum=%d SndSeq=%d AckSeq=%d ReadSeq=%d RemTimeToOut=%d SndWinIndex=%d ",
          k, m.MsgIndexInSndQ, m.MsgId.time, m.MsgId.id, m.MsgId.rgsLoc, m.CorrMsgId.time, m.CorrMsgId.id,
          m.CorrMsgId.rgsLoc, m.MsgReqVerifyId, m.MsgReqTime, m.MsgReqId, m.PriorityIdx,
          static_cast<unsigned>(m.ReportType), Text(m.ReportQName).c_str(), m.CurStatus, m.NeedCheck, m.CheckId[0],
          m.CheckId[1], m.BlkNum, m.SndSeq, m.AckSeq, m.ReadSeq, m.RemTimeToOut, m.SndWinIndex);
    Print("\n\n");
}

// Prints one priority of a window: its control record and list head, and with detail the slots in
// flight. All priorities of a queue share one run of slots beginning at SndMsgPtr; what separates
// them is the list head in each control record.
void PrintPriority(int idx, const std::string& name, const SND_WIN& w, int p, const SendQueueRecord& rec) {
    const MsgShmView& msg = View().Msg;
    // The control records of a queue lie side by side from PriorityPtr: with PriorityPtr 12,
    // priority 2 is row 14. A row outside the table skips this priority only.
    const PriorityCtl* ctl = Slice<PriorityCtl>(msg.PriorityCtl, msg.Head->PriorityNum, w.PriorityPtr + p, 1);
    if (ctl == nullptr) return;
    Print("\n[SNDWIN%d,%s][P%d]: CurSndMsgIndex=%d BlockNumSent=%d HaveUnSentBlkFlag=%d, RstFlag=%d, RstRemTm=%d, "
          "SuspendFlag=%d.",
          idx, name.c_str(), p, ctl->CurSndMsgIndex, ctl->BlockNumSent, ctl->HaveUnSentBlkFlag, ctl->RstFlag,
          ctl->RstRemTm, ctl->SuspendFlag);
    PrintHeadLine("MsgsLinkHandle", ctl->MsgsLinkHandle);
    // This table has one row per send queue, under the same index as the window. Without a row the
    // flag is shown as 0.
    const SndPersist* persist = Slice<SndPersist>(msg.SndPersist, msg.Head->SndQueNum, idx, 1);
    Print("[PERSIST]: ResetRcvStatusFlag=%d.", persist != nullptr ? persist->ResetRcvStatusFlag[p] : 0);
    Print("\n\n");
    // In summary mode the heads are enough, and the slot table is not touched.
    if (!ShowDetail()) return;
    const SndMsg* slots = Slice<SndMsg>(msg.SndMsg, msg.Head->SndMsgNum, w.SndMsgPtr, rec.QueSndMsgNum);
    // The slots can change during the walk; k stays within 0..QueSndMsgNum-1 whatever the links
    // say, so slots[k] stays inside the slice.
    for (const int k : WalkRecords(slots, rec.QueSndMsgNum, ctl->MsgsLinkHandle)) {
        Print("[SNDWIN%d,%s][P%d][MSG]: ", idx, name.c_str(), p);
        PrintSlot(slots[k], k);
    }
}

// Prints a default queue in two halves, system packets and routed blocks, each with its free list,
// its list in use and, with detail, the entries. Row d of the adjacent node table names queue d,
// so both tables must keep the same numbering.
void PrintDefaultQue(int d, const DefaultQue& q) {
    const std::string name = AdjName(d);
    Print("[DefaultQue%d, %s], SndSysMax=%d, SndRouteMax=%d, SndRoutedQuotiety=%d, SndSysPtr=%d, SndRoutedPtr=%d. ", d,
          name.c_str(), q.SndSysMax, q.SndRouteMax, q.SndRoutedQuotiety, q.SndSysPtr, q.SndRoutedPtr);
    PrintHeadLine("FreeSysLinkHandle", q.FreeSysLinkHandle);
    PrintHeadLine("FreeRoutedLinkHandle", q.FreeRoutedLinkHandle);
    // The leading newline puts each packet on a line of its own, because the packet text itself
    // ends without one.
    const std::string prefix = "\n[DefaultQue" + std::to_string(d) + "," + name + "]: ";
    PrintText(prefix);
    PrintHeadLine("SysLinkHandle", q.SysLinkHandle);
    if (ShowDetail()) PrintSysPackets(q.SysLinkHandle, q.SndSysPtr, q.SndSysMax, prefix);
    PrintText(prefix);
    PrintHeadLine("RoutedLinkHandle", q.RoutedLinkHandle);
    if (!ShowDetail()) return;
    const MsgShmView& msg = View().Msg;
    // SndRoutedPtr and SndRouteMax mark out this queue's share of the common table; the links
    // count from the start of that share.
    const SndRouted* rows = Slice<SndRouted>(msg.SndRouted, msg.Head->SndRoutedNum, q.SndRoutedPtr, q.SndRouteMax);
    for (const int k : WalkRecords(rows, q.SndRouteMax, q.RoutedLinkHandle)) {
        PrintText(prefix);
        Print("SndRoutedIdx=%d RemTimeToOut=%d BeginFlag=%d EndFlag=%d DataLen=%d ", k, rows[k].RemTimeToOut,
              rows[k].BeginFlag, rows[k].EndFlag, rows[k].DataLen);
    }
}

}  // namespace

int ShowSndWin(const char* arg) {
    int idx = -1;
    // A result other than kShowOk is handed on unchanged, so that a kShowNoArg still leads the
    // caller to print the usage.
    if (const int found = FindNamed(arg, FindSndQ, "SndWin", &idx); found != kShowOk) return found;
    const MsgShmView& msg = View().Msg;
    // The check against SndQueNum also covers the plain msg.SendQueue[idx] below, since window and
    // queue record share the index.
    const SND_WIN* win = Slice<SND_WIN>(msg.SndWin, msg.Head->SndQueNum, idx, 1);
    if (win == nullptr) return kShowOk;
    const SND_WIN& w = *win;
    const SendQueueRecord& rec = msg.SendQueue[idx];
    Print("SND_WIN: Idx=%d Dest=[%s] DestType=%d, DirectFlag=%d SipIndex=%d PeerName=[%s] AdjNodeIdx=%d "
          "SuspendFlag=%d NumOfNotAck=%d NeedCheck=%d WaitCheckAck=%d CurSndType=%d CurSndPriorityIndex=%d "
          "CurSysIdx=%d SysSent=%d MaxMsgReqTime=%d, MaxMsgReqId=%d, NowRouteIdx=%d SndMsgPtr=%d SndSysPtr=%d "
          "PriorityPtr=%d RstFlag=%d RstRemTm=%d NeedAnotherLine=%d DestIsCluster=%d CheckId=<%d,%d>. ",
          idx, Text(rec.QueDestNode).c_str(), w.DestType, w.DirectFlag, w.SipIndex, PeerOfLine(w.SipIndex).c_str(),
          w.AdjNodeIdx, w.SuspendFlag, w.NumOfNotAck, w.NeedCheck, w.WaitCheckAck, w.CurSndType,
          w.CurSndPriorityIndex, w.CurSysIdx, w.SysSent, w.MaxMsgReqTime, w.MaxMsgReqId, w.NowRouteIdx, w.SndMsgPtr,
          w.SndSysPtr, w.PriorityPtr, w.RstFlag, w.RstRemTm, w.NeedAnotherLine, w.DestIsCluster, w.CheckId[0],
          w.CheckId[1]);
    PrintHeadLine("FreeMsgsLinkHandle", w.FreeMsgsLinkHandle);
    PrintHeadLine("FreeSysLinkHandle", w.FreeSysLinkHandle);
    const std::string name = Text(rec.QueSndName);
    Print("\n[SNDWIN%d,%s]: ", idx, name.c_str());
    PrintHeadLine("SysLinkHandle", w.SysLinkHandle);
    if (ShowDetail())
        PrintSysPackets(w.SysLinkHandle, w.SndSysPtr, rec.QueSysQNum,
                        "[SNDWIN" + std::to_string(idx) + "," + name + "][SYS]: ");
    // PriorNum is read from shared memory; the second limit keeps p within the rows set aside for
    // one queue, for the control records as well as for the flags in PrintPriority.
    for (int p = 0; p < rec.PriorNum && p < kPriorityRowsPerQueue; ++p) PrintPriority(idx, name, w, p, rec);
    return kShowOk;
}

int ShowDefaultQues(const char*) {
    const auto* queues = reinterpret_cast<const DefaultQue*>(View().Msg.DefaultQue);
    const int count = View().Krnl.Head->DefaultQueNum;
    // Row 0 is left out of the display. The null test sits in the loop condition, so without a
    // table nothing is printed and the result is still kShowOk.
    for (int d = 1; d < count && queues != nullptr; ++d) {
        PrintDefaultQue(d, queues[d]);
        Print("------------------------\n");
        // Each queue is flushed on its own, so finished ones are out before the next is read.
        Flush();
    }
    return kShowOk;
}
