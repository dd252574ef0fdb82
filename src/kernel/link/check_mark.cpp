// Marking slots in flight as needing a check: the slot's state before the
// check is unknown to the sender, so it sends nothing more of the message
// until the receiver's answer says where it stands. The slot also forgets
// the check it may have been in, so a late answer to that one cannot match.
#include <algorithm>

#include "kernel/link/check_round.h"

void CheckMsg(SndMsg& slot) {
    slot.NeedCheck = 1;
    slot.CurStatus = kSndReloaded;
    slot.RemTimeToOut = -1;
    slot.CheckId[0] = slot.CheckId[1] = -1;
}

void CheckMsgsInPriority(int winIdx, const PriorityCtl& prior) {
    ForEachInFlight(winIdx, prior, [](int, SndMsg& slot) {
        CheckMsg(slot);
        return true;
    });
}

void DropUnackedBlocks(SND_WIN& win, const SndMsg& slot) {
    if (win.DirectFlag != 0) return;
    win.NumOfNotAck = std::max(0, win.NumOfNotAck - std::max(0, slot.SndSeq - slot.AckSeq));
}

void CheckRequestsAfter(SND_WIN& win, int winIdx, const PriorityCtl& prior, const SndMsg& refused) {
    ForEachInFlight(winIdx, prior, [&](int, SndMsg& slot) {
        const bool sent = (slot.CurStatus == kSndSending || slot.CurStatus == kSndAllSent) && slot.SndSeq > 0;
        if (&slot == &refused || !sent ||
            MsgReq_Cmp(slot.MsgReqTime, slot.MsgReqId, refused.MsgReqTime, refused.MsgReqId) <= 0)
            return true;
        DropUnackedBlocks(win, slot);
        CheckMsg(slot);
        return true;
    });
}
