// At start-up, every message that was being sent when the kernel stopped
// takes a send slot again and is checked with the receiver before it is
// sent on. Those a narrower window has no slot for wait, still being sent,
// for the scheduler to load them as slots free.
#include <algorithm>
#include <cstddef>

#include "kernel/kernel_steps.h"
#include "kernel/link/snd_slot.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

void LoadSendingOfPriority(const SndQueue& q, int priorIdx) {
    SndTurn turn;
    if (!BeginTurn(turn, q.idx) || !SetTurnPriority(turn, priorIdx)) return;
    MarkUnslottedSending(q.idx, priorIdx);
    LoadUnslottedSending(turn);
    const std::size_t sending = SendingMsgs(q.idx, priorIdx).size();
    const auto slotted = static_cast<std::size_t>(std::max(turn.prior->MsgsLinkHandle.Num, 0));
    if (sending <= slotted) return;
    LogHere('W', 0);
    WriteSysLog("LoadAllSndingMsgs: send queue [%s] to [%s], PriorityIdx = %d: %zu messages being sent wait for a "
                "free slot (QueSndMsgNum = %d); each is checked with the receiver when it takes one.",
                q.rec->QueSndName, q.rec->QueDestNode, priorIdx, sending - slotted, q.rec->QueSndMsgNum);
}

}  // namespace

int LoadAllSndingMsgs() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr) return 0;
    for (int w = 0; w < msg.Head->SndQueNum; ++w) {
        SndQueue q;
        if (!GetSndQueue(w, q)) continue;
        for (int p = 0; p < q.prioCount; ++p) LoadSendingOfPriority(q, p);
    }
    return 0;
}
