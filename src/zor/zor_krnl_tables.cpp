// The kernel segment's first contents: the program table, the node records
// and one line row (SIP), adjacent-node row (ANP) and pair of line states
// per line. Line 0 is the node itself, lines 1..U its up nodes, then the
// down nodes and four spare down-node slots.
#include <algorithm>
#include <cstring>
#include <span>

#include "config/keshuser_schema.h"
#include "kernel/records/lines_records.h"
#include "node/log.h"
#include "node/segments.h"
#include "zor/zor_fields.h"
#include "zor/zor_tables.h"

namespace {

void InitLineStates(int lines) {
    KrnlShmView& k = View().Krnl;
    auto* rcv = reinterpret_cast<LineRcvState*>(k.LineRcvState);
    auto* snd = reinterpret_cast<LineSndState*>(k.LineSndState);
    // Placeholders until the line opens, when the kernel resets both.
    for (int i = 0; i < lines; ++i) {
        rcv[i].Received = 0xFFFF;
        rcv[i].Reserved2 = 0xFFFF;
        rcv[i].Reserved8 = -1;
        rcv[i].Reserved12 = -1;
        snd[i].Length = 0xFFFF;
        snd[i].Sent = 0xFFFF;
        snd[i].Reserved8 = 0;
        snd[i].Reserved12 = -1;
    }
}

}  // namespace

void InitKrnlPrgTbl(const System& sys) {
    KrnlPrgSlot* slots = View().Krnl.Ctrl->KrnlPrgTbl;
    std::memset(slots, 0, sizeof(KrnlPrgSlot) * kKrnlPrgSlots);
    slots[kPrgMonitor].StartFlag = 1;
    slots[kPrgKernel].StartFlag = 1;
    slots[kPrgSupervise].StartFlag = sys.SuperviseFlag;
    slots[kPrgPsBroker].StartFlag = sys.PubSubFlag;
}

void InitNodeTables(const System& sys) {
    KrnlShmView& k = View().Krnl;
    const std::span<const UpNodeRecord> ups = UpNodes();
    const std::span<const DownNodeRecord> downs = DownNodes();
    std::copy(ups.begin(), ups.end(), k.UpNode);
    std::copy(downs.begin(), downs.end(), k.DownNode);

    const int u = k.Head->UpNodeNum, d = k.Head->DownNodeNum, lines = k.Head->LineNum;
    auto* anp = reinterpret_cast<ANP*>(k.ANP);
    auto* sip = reinterpret_cast<SIP*>(k.SIP);
    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "InitANP num=%d", lines);
    for (int i = 0; i < lines; ++i) {
        anp[i].stats = SIP_INITIAL;
        anp[i].index = i <= u ? i : -1;
    }
    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "InitSIP num=%d", lines);
    for (int i = 0; i < lines; ++i) {
        sip[i].sockid = 0;
        sip[i].stats = SIP_INITIAL;
        sip[i].AnpIdx = i <= u ? i : -1;
    }

    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "SetNodeMsg nAllUpNodes=%d nAllDnNodes=%d\n", u, d);
    CopyField(sip[0].PeerName, sys.LocalNodeName);
    CopyField(anp[0].name, sys.LocalNodeName);
    CopyField(anp[0].Alias, sys.LocalAliasName);
    for (int n = 0; n < u; ++n) {
        const UpNodeRecord& up = ups[n];
        SIP& line = sip[n + 1];
        ANP& node = anp[n + 1];
        CopyField(line.PeerName, up.UpName);
        CopyField(node.name, up.UpName);
        line.LineType = up.LineType;
        // On-demand lines are neither beaten nor timed out: the monitor
        // opens and closes them.
        if (up.LineType == kLineTypeDycon || up.LineType == kLineTypeDial) {
            node.tag = kAnpTagIdle;
            line.Deadtimev = 3600;
            line.Beattimev = -1;
        } else {
            node.tag = kAnpTagKeep;
            line.Deadtimev = up.DeadTime;
            line.Beattimev = up.BeatTime;
        }
        line.ConnTime = up.ConnTime;
        line.ConnWaitTime = up.ConnWaitTime;
        line.MaxSndBlockNum = up.SendBlock;
        line.MaxRcvBlockNum = up.RecvBlock;
        line.SystemSndBufSize = up.SendBuf;
        line.SystemRcvBufSize = up.RecvBuf;
    }
    // A down node's line gets its peer when the node registers.
    for (int n = 0; n < d; ++n) CopyField(anp[u + 1 + n].name, downs[n].DownName);
    InitLineStates(lines);
}
