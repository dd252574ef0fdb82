// Displays of the receive history: the senders seen with their messages in
// flight (k), and a gateway's switch information (x).
#include "kernel/records/rcvhist_records.h"
#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_out.h"

namespace {

// A missing table counts as zero rows, which keeps the loops below from calling HistoryAt on a
// null base.
int HistoryCount() { return View().Msg.RcvHistory == nullptr ? 0 : View().Msg.Head->RcvHistoryNum; }

// Rows are kRcvHistorySize bytes apart, so the step is taken in bytes. k must lie below
// HistoryCount(); it isn't checked here.
const RcvHistory& HistoryAt(int k) {
    return *reinterpret_cast<const RcvHistory*>(View().Msg.RcvHistory + std::size_t{kRcvHistorySize} * k);
}

// A sender has a run of perSender entries in the shared message table, starting at its RcvMsgPtr.
// With RcvMsgPtr 40 and 20 messages per sender, entries 40 to 59 are read, and j prints as 0 to
// 19.
void PrintRcvMsgs(const RcvHistory& h) {
    const MsgShmView& msg = View().Msg;
    const int perSender = View().Krnl.Ctrl->Sys.RcvHistoryMsgNum;
    const auto* entries = reinterpret_cast<const RCV_MSG*>(msg.RcvMsg);
    for (int j = 0; j < perSender; ++j) {
        // Added in 64 bits so a damaged RcvMsgPtr can't overflow. The first index outside the
        // table ends this sender's list.
        const std::int64_t at = std::int64_t{h.RcvMsgPtr} + j;
        if (entries == nullptr || at < 0 || at >= msg.Head->RcvMsgNum) return;
        const RCV_MSG& m = entries[at];
        if (m.Status == kRcvNone) continue;
        Print("[RCV_MSG,%d]: MsgReqTime=%d, MsgReqId=%d, MsgSingleId=<%d,%d,%d>, Status=%d, RcvIdx=%d, ChkFlag=%d.\n",
              j, m.MsgReqTime, m.MsgReqId, m.MsgSingleId.time, m.MsgSingleId.id, m.MsgSingleId.rgsLoc, m.Status,
              m.RcvIdx, m.ChkFlag);
    }
}

}  // namespace

// Unused rows are skipped but keep their numbers, so the printed index is the row's place in the
// table. The heading counts all rows, used or not.
int ShowRcvHistory(const char*) {
    Print("RCVMSGIDTBLNUM = %d.\n\n", HistoryCount());
    for (int k = 0; k < HistoryCount(); ++k) {
        const RcvHistory& h = HistoryAt(k);
        if (h.Used == 0) continue;
        Print("[RcvHistory,%d]: SndNode=[%s], SndQName=[%s], RcvQName=[%s], LogFlag=%d, RcvMsgPtr=%d. ", k,
              Text(h.SndNode).c_str(), Text(h.SndQName).c_str(), Text(h.RcvQName).c_str(), h.LogFlag, h.RcvMsgPtr);
        for (int p = 0; p < kPriorityRowsPerQueue; ++p) {
            const RcvPriorityEntry& e = h.RcvPriority[p];
            // Shows priority rows with a non-zero Status, all on the sender's own line.
            if (e.Status != 0) Print("RcvPriority[%d]=<%d,%d,%d,%d> ", p, e.VerifyId, e.MsgReqTime, e.MsgReqId, e.Status);
        }
        Print("\n");
        PrintRcvMsgs(h);
        Print("\n---------------------\n\n");
        Flush();
    }
    return kShowOk;
}

int ShowSwitchInfo(const char*) {
    // On a node that isn't a gateway this prints nothing and still reports success.
    if (View().Krnl.Ctrl->Sys.GateWay == 0) return kShowOk;
    for (int k = 0; k < HistoryCount(); ++k) {
        const RcvHistory& h = HistoryAt(k);
        if (h.Used == 0) continue;
        Print("[SwitchInfo,%d]: SndNode=[%s], SndQName=[%s], RcvQName=[%s], LogFlag=%d.\n", k, Text(h.SndNode).c_str(),
              Text(h.SndQName).c_str(), Text(h.RcvQName).c_str(), h.LogFlag);
        for (int p = 0; p < kPriorityRowsPerQueue; ++p) {
            const RcvPriorityEntry& e = h.RcvPriority[p];
            // A positive ClusMsgReqTime marks a row that has a switched message to show; RealDest
            // is printed as its destination.
            if (e.ClusMsgReqTime > 0)
                Print("Priority[%d], Msg[%d,%d] => [%s]\n", p, e.ClusMsgReqTime, e.ClusMsgReqId,
                      Text(e.RealDest).c_str());
        }
        Print("\n");
        Print("\n---------------------\n\n");
        Flush();
    }
    return kShowOk;
}
