// Ageing the send slots every tick: a block that gets no acknowledgement
// within the queue's block time-out suspends its priority, puts the line
// under test (a beat request goes out at the next tick) and asks for a check
// of the message.
#include <algorithm>
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/check_round.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_mem.h"
#include "kernel/link/snd_slot.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

void MarkCheckNeeded(SndMoni& moni) { moni.winNeedCheck = moni.priorNeedCheck = 1; }

void TraceMoni(const SndMoni& moni, const char* what) {
    if (DbgHere())
        WriteDbgLog(4, kDbgSndMoni, "%s, SndWinIdx = %d, PriorityIdx = %d, SndMsgIdx = %d, SipIdx = %d.", what,
                    moni.winIdx, moni.priorIdx, moni.slotIdx, moni.sipIdx);
}

void LogSlotError(const SndMoni& moni, const char* what) {
    ErrHere(-1);
    WriteSysLog("%s, SndWinIdx = %d, SndMsgIdx = %d.", what, moni.winIdx, moni.slotIdx);
}

// Unless the line is already under test: test it, and close it unless any
// packet arrives within one block time-out.
void TestLineOfSlot(SndMoni& moni) {
    if (moni.sip == nullptr) return;
    if (moni.sip->stats == SIP_SPECIAL_TEST) {
        TraceMoni(moni, "MoniSndMsg: find line already in special test status, leave it");
        return;
    }
    TraceMoni(moni, "MoniSndMsg: start line special test protine for msg snding time out");
    moni.sip->NeedTestLine = 1;
    moni.sip->stats = SIP_SPECIAL_TEST;
    SetRemT(moni.sipIdx, moni.que->QueSndBlkTimeout);
}

void ClearRealRcv(const SndMsg& slot) {
    const std::span<std::uint8_t> pkt = SndPktBuf(slot.PktBuf);
    if (pkt.size() < kUdHeadSize) return;
    UD_HEAD head = HeadOf(pkt);
    std::memset(head.RealRcv, 0, sizeof head.RealRcv);
    PutHead(pkt, head);
}

void TimedOut(SndMoni& moni) {
    SndMsg& slot = *moni.slot;
    ErrHere(-1);
    WriteSysLog("MoniSndMsg: find snd msg time out, SndWinIdx = %d, PriorityIdx = %d, SndMsgIdx = %d, CurStatus = %d, "
                "SndSeq = %d, AckSeq = %d, BlkTimeOut limit is %d.",
                moni.winIdx, moni.priorIdx, moni.slotIdx, slot.CurStatus, slot.SndSeq, slot.AckSeq,
                moni.que->QueSndBlkTimeout);
    moni.prior->SuspendFlag = 1;
    switch (slot.CurStatus) {
    case kSndSending:
    case kSndAllSent:
        slot.CurStatus = kSndNeedCheck;
        slot.RemTimeToOut = -1;
        DropUnackedBlocks(*moni.win, slot);
        TestLineOfSlot(moni);
        break;
    case kSndChecking:
        LogSlotError(moni, "MoniSndMsg: find msg checking time out");
        moni.win->WaitCheckAck = 0;
        moni.win->CheckId[0] = 0;
        slot.CheckId[0] = slot.CheckId[1] = -1;
        slot.RemTimeToOut = -1;
        slot.CurStatus = kSndNeedCheck;
        if (moni.win->DestIsCluster != 0) ClearRealRcv(slot);
        TestLineOfSlot(moni);
        break;
    case kSndWaitNextCheck:
        LogSlotError(moni, "MoniSndMsg: find msg wait next check time out");
        TryCheckSndMsg(moni);
        break;
    case kSndReqDelayed:
        TraceMoni(moni, "MoniSndMsg: find msg req delay, restore snding");
        slot.CurStatus = kSndSending;
        slot.RemTimeToOut = moni.que->QueSndBlkTimeout;
        break;
    default:
        break;
    }
}

}  // namespace

void MoniSndMsg(SndMoni& moni, std::int32_t seconds) {
    SndMsg& slot = *moni.slot;
    if (slot.NeedCheck != 0) {
        MarkCheckNeeded(moni);
        if (slot.CurStatus != kSndChecking) {
            if (!SndWinChecksPaused(moni.winIdx)) TryCheckSndMsg(moni);
            return;
        }
        // Being checked: the check or its answer may be lost on the line,
        // and the window asks nothing else while it waits, so the check
        // times out like any other.
    }
    if (slot.CurStatus == kSndNeedCheck) {
        MarkCheckNeeded(moni);
        if (moni.sip != nullptr && moni.sip->stats == SIP_CONNECTED) TryCheckSndMsg(moni);
        return;
    }
    if (slot.CurStatus == kSndReloaded) MarkCheckNeeded(moni);
    if (slot.RemTimeToOut < 0 || seconds == kBetweenTicks) return;
    if (slot.RemTimeToOut > 0) {
        slot.RemTimeToOut = std::max(0, slot.RemTimeToOut - std::max(seconds, 0));
        if (slot.RemTimeToOut > 0) return;
    }
    TimedOut(moni);
}
