// Messages being sent that hold no send slot. At start every message that
// was being sent takes a slot again; a window made narrower since then
// (QueSndMsgNum lowered) has fewer slots than it had messages in flight, and
// the rest stay being sent without one. They take slots as slots free, ahead
// of the waiting messages of their priority, and each is checked with the
// receiver first: the receiver may hold it under its old request already,
// so sending it afresh could deliver it twice.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel/link/snd_slot.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Per window, bit p: priority p may have messages being sent without a slot.
// Only a start sets a bit, and a look that finds none clears it, so the
// scheduler looks at the queue's lists only while there may be some.
std::vector<std::uint16_t> g_unslotted;

std::uint16_t Bit(int priorIdx) { return static_cast<std::uint16_t>(1U << priorIdx); }

bool Marked(int winIdx, int priorIdx) {
    return winIdx >= 0 && static_cast<std::size_t>(winIdx) < g_unslotted.size() &&
           (g_unslotted[static_cast<std::size_t>(winIdx)] & Bit(priorIdx)) != 0;
}

void Unmark(int winIdx, int priorIdx) {
    g_unslotted[static_cast<std::size_t>(winIdx)] &= static_cast<std::uint16_t>(~Bit(priorIdx));
}

}  // namespace

std::vector<int> UnslottedSendingMsgs(int winIdx, int priorIdx) {
    // Unmarked, the priority has none: a delete looks at no list.
    const PriorityCtl* prior = Marked(winIdx, priorIdx) ? PriorityCtlRow(winIdx, priorIdx) : nullptr;
    if (prior == nullptr) return {};
    std::vector<int> slotted;
    ForEachInFlight(winIdx, *prior, [&](int, const SndMsg& slot) {
        slotted.push_back(slot.MsgIndexInSndQ);
        return true;
    });
    std::vector<int> out = SendingMsgs(winIdx, priorIdx);
    std::erase_if(out, [&](int d) { return std::find(slotted.begin(), slotted.end(), d) != slotted.end(); });
    return out;
}

void MarkUnslottedSending(int winIdx, int priorIdx) {
    if (winIdx < 0 || priorIdx < 0 || priorIdx >= kPriorityRowsPerQueue) return;
    if (static_cast<std::size_t>(winIdx) >= g_unslotted.size()) g_unslotted.resize(static_cast<std::size_t>(winIdx) + 1);
    g_unslotted[static_cast<std::size_t>(winIdx)] |= Bit(priorIdx);
}

bool LoadUnslottedSending(SndTurn& turn) {
    if (!Marked(turn.winIdx, turn.priorIdx)) return false;
    // No slot to take: the queue's lists are not looked at, and no waiting
    // message could load either.
    if (turn.win->FreeMsgsLinkHandle.Head < 0) {
        turn.status = TurnStatus::PriorDone;
        return true;
    }
    bool slotsFull = false;
    int loaded = 0;
    for (const int d : UnslottedSendingMsgs(turn.winIdx, turn.priorIdx)) {
        turn.desIdx = d;
        LoadMsgFromSndQ(turn, 1);
        if (turn.status == TurnStatus::MsgGo) {
            ++loaded;
            continue;
        }
        if (turn.status == TurnStatus::PriorDone) {
            slotsFull = true;
            break;
        }
        // It could not be loaded and ended as failed (logged): the next.
    }
    if (!slotsFull) Unmark(turn.winIdx, turn.priorIdx);
    if (loaded == 0 && !slotsFull) return false;
    // The loaded ones send nothing before their check, and no waiting
    // message may pass them or those still without a slot. The suspension
    // is a change of the window's state, so the check goes out in this step
    // rather than at the next tick; the monitor lifts it once nothing holds
    // the priority.
    if (loaded > 0) turn.prior->SuspendFlag = 1;
    turn.status = TurnStatus::PriorDone;
    return true;
}
