// Displays of the node's lines: connection states (l), one connected
// neighbour (m), the line table (3), the adjacent-node table (4) and the
// route table (i).
#include <cstring>

#include "kernel/link/lines.h"
#include "kernel/records/lines_records.h"
#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_msgdes.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_walk.h"

namespace {

int SipCount() { return View().Krnl.Head->LineNum; }

// Gives null for a line outside the table. Loops bounded by SipCount() may dereference the result
// directly; an index read from another table must be tested first.
const SIP* SipAt(int line) {
    return line >= 0 && line < SipCount() ? reinterpret_cast<const SIP*>(View().Krnl.SIP) + line : nullptr;
}

// Same contract as SipAt, with the adjacent-node table's own row count.
const ANP* AnpAt(int row) {
    const KrnlShmView& krnl = View().Krnl;
    return row >= 0 && row < krnl.Head->AdjNodeNum ? reinterpret_cast<const ANP*>(krnl.ANP) + row : nullptr;
}

// A line under special test counts as connected, so ShowAdjNode finds it too.
bool Connected(const SIP& sip) { return sip.stats == SIP_CONNECTED || sip.stats == SIP_SPECIAL_TEST; }

// Takes null for a line that could not be found and shows it as disconnected, which lets
// ShowConnect pass lookup results straight in.
void PrintLineState(const SIP* sip) {
    if (sip != nullptr && sip->stats == SIP_CONNECTED)
        Print("----------CONNECT %s", SockAddrToStr(sip->SockAddr));
    else if (sip != nullptr && sip->stats == SIP_SPECIAL_TEST)
        Print("----------SPECIAL_TEST %s", SockAddrToStr(sip->SockAddr));
    else
        Print("----------DISCONN");
}

// The receive queue whose descriptor slice holds a global descriptor index.
int RcvQueueOfGlobal(int global, int* local) {
    const MsgShmView& msg = View().Msg;
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
        const int first = msg.RcvQTbl[r].MsgDesPtr;
        // Each queue has QueRecordNum descriptors from its MsgDesPtr on. With first 100 and 50
        // records the slice is 100 to 149, so global 120 becomes local 20. When no slice fits,
        // *local is left as it was.
        if (global >= first && global < first + msg.RecvQueue[r].QueRecordNum) {
            *local = global - first;
            return r;
        }
    }
    return -1;
}

// Lists the received messages whose acknowledgements wait on this line. The chain links global
// descriptor indexes through RcvMsgIdNext, while the descriptors are printed from their queue, so
// each index is first turned into a queue and a local index.
void PrintAckList(const SIP& sip) {
    const MsgShmView& msg = View().Msg;
    const MsgDes* table = msg.RcvMsgDes;
    const auto acks = WalkList(sip.SndAcksLinkHandle.Head, msg.Head->RcvMsgDesNum,
                               [table](int i) { return table[i].RcvMsgIdNext; });
    for (const int global : acks) {
        Print("[global msg Idx %d]: \n", global);
        int local = 0;
        RcvQueue q;
        const int r = RcvQueueOfGlobal(global, &local);
        // An index that belongs to no queue, or to one that can't be read, ends the list, and the
        // entries after it aren't shown.
        if (r < 0 || !GetRcvQueue(r, q)) {
            Print("Global rcv msg des idx error,GlobalIdx = %d.\n", global);
            return;
        }
        const UnitSource units(q);
        Print("[RCVQ%d,%s,%d][WAITACK]: ", r, Text(q.rec->QueRcvName).c_str(), local);
        StatPrintRcvMsgDes(q.des[local], units);
        Flush();
    }
}

// line must be a valid row: the pointer from SipAt is used without a test. Both callers loop below
// SipCount().
void PrintSip(int line) {
    const SIP& s = *SipAt(line);
    Print("[Sip %d]: PeerName=[%s], stats=%d, FailFlag=%d, sockid=%d, Beattimev=%d, Deadtimev=%d, RemTimeToSnd=%d, "
          "RemTimeToFail=%d, MaxUnitNum=%d, MaxSndBlockNum=%d, MaxRcvBlockNum=%d, SystemSndBufSize=%d, "
          "SystemRcvBufSize=%d, CurSndWinIdx=%d, BlockNumRcved=%d, BlockNumSent=%d, WholeFlag=%d, "
          "RoutedOccupyingSndWinIdx=%d, WriteDetectFlag=%d, NeedTestLine=%d, SecExitDefine=%d, %s\n",
          line, Text(s.PeerName).c_str(), s.stats, s.FailFlag, static_cast<int>(s.sockid), s.Beattimev, s.Deadtimev,
          s.RemTimeToSnd, s.RemTimeToFail, s.MaxUnitNum, s.MaxSndBlockNum, s.MaxRcvBlockNum, s.SystemSndBufSize,
          s.SystemRcvBufSize, s.CurSndWinIdx, s.BlockNumRcved, s.BlockNumSent, s.WholeFlag,
          s.RoutedOccupyingSndWinIdx, s.WriteDetectFlag, s.NeedTestLine, s.SecExitDefine,
          SockAddrToStr(s.SockAddr));
    PrintHeadLine("SndAcksLinkHandle", s.SndAcksLinkHandle);
    Print("\n");
    PrintAckList(s);
    Flush();
}

}  // namespace

int ShowConnect(const char*) {
    const KrnlShmView& krnl = View().Krnl;
    const int ups = krnl.Head->UpNodeNum;
    const int downs = krnl.Head->DownNodeNum;
    Print("<Self>:\n");
    Print("\t[%s]\n", Text(krnl.Ctrl->Sys.LocalNodeName).c_str());
    if (ups > 0) Print("\n<To Up>:\n");
    for (int k = 0; k < ups; ++k) {
        Print("\t[%s]\t", Text(krnl.UpNode[k].UpName).c_str());
        PrintLineState(SipAt(k + 1));
        Print("\n");
    }
    if (downs > 0) Print("\n<To Down>:\n");
    for (int k = 0; k < downs; ++k) {
        Print("\t[%s]\t", Text(krnl.DownNode[k].DownName).c_str());
        // Lower nodes are reached through the adjacent-node table, where their rows follow row 0
        // and those of the upper nodes. With 2 upper nodes, lower node 0 is row 3. That row's
        // index field gives the line; a negative one means no line and prints as disconnected.
        const ANP* anp = AnpAt(ups + 1 + k);
        PrintLineState(anp != nullptr && anp->index >= 0 ? SipAt(anp->index) : nullptr);
        Print("\n");
    }
    Print("\n");
    return kShowOk;
}

// Searches connected lines alone and prints the first whose peer has this name. The comparison
// stops at the field's size, so a name that fills it without a zero still matches.
int ShowAdjNode(const char* arg) {
    if (arg == nullptr || arg[0] == '\0') return kShowNoArg;
    for (int line = 0; line < SipCount(); ++line) {
        const SIP& sip = *SipAt(line);
        if (Connected(sip) && std::strncmp(sip.PeerName, arg, kNodeNameSize) == 0) {
            PrintSip(line);
            return kShowOk;
        }
    }
    // A peer without a connected line gets this message, and the result is still kShowOk rather
    // than kShowNotFound.
    Print("dosen't connect to adj: [%s].\n\n", arg);
    return kShowOk;
}

// Unlike ShowAdjNode, prints the lines in any state, including those not connected.
int ShowSips(const char*) {
    Print("SipNum=%d.\n\n", SipCount());
    for (int line = 0; line < SipCount(); ++line) PrintSip(line);
    return kShowOk;
}

int ShowAnps(const char*) {
    const int rows = View().Krnl.Head->AdjNodeNum;
    Print("AnpNum=%d.\n", rows);
    Print("\nACTNODE\n");
    Print("index-: free tag nodetype stats index  name   Alias\n");
    for (int row = 0; row < rows; ++row) {
        // row stays below AdjNodeNum, the same limit AnpAt tests, so the pointer can't be null
        // here.
        const ANP& a = *AnpAt(row);
        Print("-%4d-:  %d   %d       %d      %d    %d %s %s\n", row, a.free, a.tag, a.nodetype, a.stats, a.index,
              Text(a.name).c_str(), Text(a.Alias).c_str());
    }
    Print("\n");
    return kShowOk;
}

int ShowRouteTbl(const char*) {
    const KrnlShmView& krnl = View().Krnl;
    Print("\nROUTETBL\n");
    Print("index: dest                 route                mask interface\n");
    for (int k = 0; k < krnl.Head->RouteNum; ++k) {
        // Both numbers are put together low byte first: bytes 16 and 1 print as 16 + 256 = 272.
        const RouteRecord& r = krnl.ROUTETBL[k];
        // The record's last word holds the mask and interface bytes; no
        // route source fills them yet.
        Print("%5d: %-20s %-20s %4d %d\n", k, Text(r.DestName).c_str(), Text(r.RouteNodeName).c_str(),
              r.Reserved42[0] | (r.Reserved42[1] << 8), r.Reserved42[2] | (r.Reserved42[3] << 8));
    }
    return kShowOk;
}
