#include "kernel/requests/requests_seams.h"

#include <cstdio>
#include <cstring>

#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kDbgReport = 0x80;

}  // namespace

void SetPriorityRst(int sndQIdx, int priorityIdx) {
    SND_WIN* win = SndWinRow(sndQIdx);
    PriorityCtl* prio = PriorityCtlRow(sndQIdx, priorityIdx);
    if (win == nullptr || prio == nullptr) return;
    if (DbgHere())
        WriteDbgLog(3, kDbgReport, "SetPriorityRst: SndWinIdx=%d, PriorityIdx=%d, RstFlag=%d, Suspend=%d",
                    sndQIdx, priorityIdx, prio->RstFlag, prio->SuspendFlag);
    if (win->DestIsCluster == 0) {
        prio->RstFlag = kRstWanted;
        prio->RstRemTm = 0;
    }
    prio->SuspendFlag = 1;
    win->WaitCheckAck = 0;
}

int SetResetRcvStatusFlag(int sndQIdx, int priorityIdx, std::int32_t value) {
    const MsgShmView& msg = View().Msg;
    if (msg.SndPersist == nullptr || msg.Head == nullptr || sndQIdx < 0 ||
        sndQIdx >= msg.Head->SndQueNum || priorityIdx < 0 ||
        priorityIdx >= kPriorityRowsPerQueue)
        return -1;
    auto* rows = reinterpret_cast<std::int32_t*>(msg.SndPersist + std::int64_t{kSndPersistSize} * sndQIdx);
    rows[priorityIdx] = value;
    return 0;
}

int GetAdjNodeByName(const char* name, int* row) {
    const KrnlShmView& krnl = View().Krnl;
    if (name == nullptr || krnl.Head == nullptr) return -2;
    const int last = krnl.Head->UpNodeNum + krnl.Head->DownNodeNum;
    for (int d = 1; d <= last; ++d) {
        const ANP* anp = AnpRow(d);
        if (anp == nullptr) break;
        if (std::strncmp(anp->name, name, sizeof anp->name) != 0) continue;
        if (row != nullptr) *row = d;
        const SIP* sip = anp->index >= 1 ? SipRow(anp->index) : nullptr;
        if (sip == nullptr || (sip->stats != SIP_CONNECTED && sip->stats != SIP_SPECIAL_TEST)) return -1;
        return 0;
    }
    return -2;
}
