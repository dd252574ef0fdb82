// Reports of the node itself: its nodes and lines (A), its programs (D) and
// whether its kernel and monitor run (Z).
#include <cstdio>
#include <cstring>

#include "kernel/records/lines_records.h"
#include "node/config_records.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "supervise/agent_report_parts.h"

namespace {

constexpr int kKindLocal = 0;
constexpr int kKindUp = 1;
constexpr int kKindDown = 2;

// The bounds check lets callers pass an index read from shared memory; a bad one gives null, which
// Connected and PeerText treat as a line that is down. Rows lie kSipSize bytes apart, so the
// offset is worked out in bytes.
const SIP* SipAt(int line) {
    const KrnlShmView& k = View().Krnl;
    if (line < 0 || line >= k.Head->LineNum) return nullptr;
    return reinterpret_cast<const SIP*>(k.SIP + static_cast<std::size_t>(line) * kSipSize);
}

// Two states count as connected, SIP_SPECIAL_TEST being one of them.
bool Connected(const SIP* sip) {
    return sip != nullptr && (sip->stats == SIP_CONNECTED || sip->stats == SIP_SPECIAL_TEST);
}

std::string PeerText(const SIP* sip) {
    if (!Connected(sip)) return " ";
    const SipSockAddr& a = sip->SockAddr;
    char text[48];
    // The port is kept high byte first: bytes 31 and 144 give 31 * 256 + 144 = 8080.
    std::snprintf(text, sizeof text, "IP=%u.%u.%u.%u PORT=%d", a.Addr[0], a.Addr[1], a.Addr[2], a.Addr[3],
                  a.Port[0] << 8 | a.Port[1]);
    return text;
}

std::string NodeRow(int kind, std::string_view name, const SIP* sip) {
    return Row().Add(kind).Add(name).Add(Connected(sip) ? 1 : 0).Add(PeerText(sip)).Take();
}

// The line of a down node: from its adjacent-node entry.
const SIP* DownNodeLine(const DownNodeRecord& down) {
    const KrnlShmView& k = View().Krnl;
    for (int a = 0; a < k.Head->AdjNodeNum; ++a) {
        const auto* anp = reinterpret_cast<const ANP*>(k.ANP + static_cast<std::size_t>(a) * kAnpSize);
        // The first entry with the node's name decides. If its index is outside the line table the
        // result is null, and the node is shown as not connected.
        if (strncmp(anp->name, down.DownName, sizeof anp->name) == 0) return SipAt(anp->index);
    }
    return nullptr;
}

// Unknown flags share the number 3, so each program still gets a row.
int KindOfFlag(char flag) {
    switch (flag) {
    case 'K': return 0;
    case 'T': return 1;
    case 'P': return 2;
    default: return 3;
    }
}

int RunningOf(int programNo) {
    const ApiShmView& api = View().Api;
    int running = 0;
    // The rows of both counts lie one after the other in AllPrgRgs, so a single loop covers them.
    const int rows = api.Head->ProcessNum + api.Head->ZcliProcNum;
    // A row counts only if its process still runs; a registration left behind by an ended program
    // is not enough.
    for (int r = 0; r < rows; ++r)
        if (api.AllPrgRgs[r].SvrNo == programNo && RgsRowRunning(api.AllPrgRgs[r])) ++running;
    return running;
}

}  // namespace

bool NodeReport(Report* out) {
    const KrnlShmView& k = View().Krnl;
    out->Rows += NodeRow(kKindLocal, Field(k.Ctrl->Sys.LocalNodeName), SipAt(0));
    for (int u = 0; u < k.Head->UpNodeNum; ++u) out->Rows += NodeRow(kKindUp, Field(k.UpNode[u].UpName), SipAt(u + 1));
    for (int d = 0; d < k.Head->DownNodeNum; ++d)
        out->Rows += NodeRow(kKindDown, Field(k.DownNode[d].DownName), DownNodeLine(k.DownNode[d]));
    return true;
}

bool ProgramReport(Report* out) {
    const KrnlShmView& k = View().Krnl;
    for (int p = 0; p < k.Head->PrgTypeNum; ++p) {
        const ProgramRecord& prg = k.PrgMstTbl[p];
        // Gives the allowed maximum next to the number now running, which RunningOf counts afresh
        // for each program.
        out->Rows += Row()
                         .Add(prg.ProgramNo)
                         .Add(KindOfFlag(prg.ProgramFlag))
                         .Add(prg.ProgramMaxNum)
                         .Add(RunningOf(prg.ProgramNo))
                         .Add(Field(prg.ProgramName))
                         .Take();
    }
    return true;
}

bool NodeStateReport(Report* out) {
    const KrnlShmView& k = View().Krnl;
    const KrnlPrgSlot& moni = k.Ctrl->KrnlPrgTbl[kPrgMonitor];
    const KrnlPrgSlot& kernel = k.Ctrl->KrnlPrgTbl[kPrgKernel];
    // Both the monitor and the kernel must run for the node to count as alive. The start time goes
    // with the pid because the system can give an ended process's pid to a new one.
    const bool alive = Check_Process(moni.Pid, moni.StartTime) == 0 && Check_Process(kernel.Pid, kernel.StartTime) == 0;
    const SIP* local = SipAt(0);
    std::string name = local != nullptr ? std::string(Field(local->PeerName)) : " ";
    if (name == " ") name = std::string(Field(k.Ctrl->Sys.LocalNodeName));
    out->Rows += Row().Add(0).Add(name).Add(alive ? 1 : 0).Add(" ").Take();
    return true;
}
