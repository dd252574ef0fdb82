// At start-up, every message that was being sent when the kernel stopped
// takes a send slot again and is checked with the receiver before it is
// sent on.
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/snd_slot.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Loads the sending messages of one priority; a message that does not load
// ends (failed) and the walk starts again from the head of the list.
void LoadSendingOfPriority(SndQueue& q, int priorIdx) {
    std::vector<bool> loaded(static_cast<std::size_t>(q.desCount), false);
    const LinkHead& list = q.prio[priorIdx].SndingMsgs;
    int d = list.Head;
    for (int steps = 0; q.ValidDes(d) && steps < 2 * q.desCount + 2; ++steps) {
        const int next = q.des[d].Next;
        if (loaded[static_cast<std::size_t>(d)]) {
            d = next;
            continue;
        }
        loaded[static_cast<std::size_t>(d)] = true;
        SndTurn turn;
        if (!BeginTurn(turn, q.idx) || !SetTurnPriority(turn, priorIdx)) return;
        turn.desIdx = d;
        LoadMsgFromSndQ(turn, 1);
        if (turn.status == TurnStatus::MsgGo) {
            d = next;
            continue;
        }
        ErrHere(-1);
        WriteSysLog("LoadAllSndingMsgs: LoadMsgFromSndQ not suc, SndQIdx = %d, Dest = [%s], PriorityIdx = %d,"
                    "MsgDesIdx=%d.", q.idx, q.rec->QueDestNode, priorIdx, d);
        // No free slot: the rest of the list cannot load either.
        if (turn.status == TurnStatus::PriorDone) return;
        d = list.Head;
    }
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
