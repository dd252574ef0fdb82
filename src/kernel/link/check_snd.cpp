// The sender's check packets: built in a system slot of the window from the
// slots that need a check, or for a reset of the window or of a priority,
// and sent by the scheduler's system-packet part of the window's turn.
#include <algorithm>
#include <cstring>

#include "kernel/kernel_trace.h"
#include "kernel/link/check_round.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/link_node.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_mem.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Finds the window's own run of rows in the shared SndSys table, or gives nullptr when the table
// or its header is absent or the run would pass SndSysNum. Slot numbers in the window's lists and
// in moni.checkSys count from this run: with SndSysPtr 40, slot 2 is table row 42.
SndSys* WinSysRows(const SND_WIN& win) {
    const MsgShmView& msg = View().Msg;
    if (msg.SndSys == nullptr || msg.Head == nullptr || win.SndSysPtr < 0 ||
        win.SndSysPtr + win.FreeSysLinkHandle.Limit > msg.Head->SndSysNum)
        return nullptr;
    return reinterpret_cast<SndSys*>(msg.SndSys) + win.SndSysPtr;
}

// The check packet being built, empty when none is open.
std::span<std::uint8_t> OpenCheckPkt(const SndMoni& moni) {
    SndSys* rows = WinSysRows(*moni.win);
    if (rows == nullptr || moni.checkSys < 0 || moni.checkSys >= moni.win->FreeSysLinkHandle.Limit) return {};
    const std::span<std::uint8_t> buf = SndPktBuf(rows[moni.checkSys].PktBuf);
    // A buffer shorter than kCheckPktLimit counts as no open packet, so AddToCheckPkt needs to
    // hold only its own length against that limit.
    return buf.size() < static_cast<std::size_t>(kCheckPktLimit) ? std::span<std::uint8_t>{} : buf;
}

std::int32_t PersistentResetByte(int winIdx, int p) {
    const MsgShmView& msg = View().Msg;
    if (msg.SndPersist == nullptr) return 0;
    const auto* rec = reinterpret_cast<const SndPersist*>(msg.SndPersist) + winIdx;
    // The head has one byte per priority for this flag, so only the low byte is kept: 0x101 goes
    // out as 1.
    return rec->ResetRcvStatusFlag[p] & 0xFF;
}

// The priority's base goes into the check, and its slots in flight forget
// their verify ids: each draws the next one from the base when its request
// block goes out again.
void FillBase(const SndMoni& moni, CHECK_HEAD& chk, int p) {
    const PriorityCtl* prior = PriorityCtlRow(moni.winIdx, p);
    // Without a priority row the base stays as InitCheckPkt set it, kCheckBaseNone.
    if (prior == nullptr) return;
    chk.CheckBase[p] = prior->LastMsgReqVerifyId;
    ClearCheckIdOfPriority(moni.winIdx, p);
}

void TraceCheck(const SndMoni& moni, const char* what) {
    if (DbgHere())
        WriteDbgLog(3, kDbgCheck, "%s, SndWinIdx = %d, PriorityIdx = %d, SndMsgIdx = %d, CheckId = <%d,%d>.", what,
                    moni.winIdx, moni.priorIdx, moni.slotIdx, moni.win->CheckId[0], moni.win->CheckId[1]);
}

}  // namespace

int InitCheckPkt(SndMoni& moni, int windowLevel, int resetPrior) {
    SND_WIN& win = *moni.win;
    SndSys* rows = WinSysRows(win);
    // Only looks at the free list's head. The slot is taken once its buffer and a fresh request
    // pair are at hand, so a return of 1 leaves both lists as they were.
    const int s = rows == nullptr ? -1 : SingleLinkGetHead(&win.FreeSysLinkHandle);
    const std::span<std::uint8_t> buf =
        s < 0 || s >= win.FreeSysLinkHandle.Limit ? std::span<std::uint8_t>{} : SndPktBuf(rows[s].PktBuf);
    if (buf.size() < static_cast<std::size_t>(kCheckPktLimit)) return 1;
    std::int32_t pair[2];
    if (GetNewMsgReqId(pair[0], pair[1]) != 0) return 1;
    // From here on the call cannot fail: the slot leaves the free list and joins the tail of the
    // window's system list.
    SingleLinkRemoveHead(rows, &win.FreeSysLinkHandle);
    DoubleLinkAddToTail(rows, &win.SysLinkHandle, s);
    rows[s].SentFlag = 0;
    rows[s].RemTimeToOut = moni.que->QueSndBlkTimeout;
    std::fill(buf.begin(), buf.begin() + kCheckEntriesOffset, std::uint8_t{0});

    const auto local = LocalNodeNameText();
    UD_HEAD head{};
    head.Type = UD_CHECK;
    head.Pkt = CHKREQ;
    // PktLen is also the place where AddToCheckPkt writes the next entry: 304 now, 340 after the
    // first one.
    head.PktLen = static_cast<std::int16_t>(kCheckEntriesOffset);
    // The head's field has 16 bits, so a time-out of 70000 is sent as 65535 and a negative one as
    // 0.
    head.BlkTimeout = static_cast<std::uint16_t>(std::clamp(moni.que->QueSndBlkTimeout, 0, 0xFFFF));
    head.ClusterFlag = static_cast<std::uint8_t>(win.DestIsCluster != 0);
    PutName(head.src, local.data());
    PutName(head.RealSnd, local.data());
    PutName(head.SndQName, moni.que->QueSndName);
    PutName(head.RcvQName, moni.que->QueRcvName);
    // Only a message check copies its destination from the slot's stored block. A reset check, or
    // a slot with no readable head, goes to the queue's QueDestNode.
    const bool messageCheck = windowLevel == 0 && resetPrior < 0;
    const std::span<std::uint8_t> stored =
        messageCheck && moni.slot != nullptr ? SndPktBuf(moni.slot->PktBuf) : std::span<std::uint8_t>{};
    if (stored.size() >= kUdHeadSize) {
        const UD_HEAD block = HeadOf(stored);
        std::memcpy(head.dest, block.dest, sizeof head.dest);
        std::memcpy(head.RealRcv, block.RealRcv, sizeof head.RealRcv);
    } else {
        PutName(head.dest, moni.que->QueDestNode);
    }
    PutHead(buf, head);

    // The same fresh pair becomes the window's newest request id and its CheckId, which
    // TryCheckSndMsg later copies into each slot that joins.
    win.MaxMsgReqTime = win.CheckId[0] = pair[0];
    win.MaxMsgReqId = win.CheckId[1] = pair[1];
    CHECK_HEAD chk{};
    chk.SndWinIdx = moni.winIdx;
    chk.CheckId[0] = pair[0];
    chk.CheckId[1] = pair[1];
    // Must come before any FillBase: a base left at 0 would read as a last issued id of 0 rather
    // than as "leave this priority alone".
    std::fill(std::begin(chk.CheckBase), std::end(chk.CheckBase), kCheckBaseNone);
    const int priorities = std::clamp(moni.que->PriorNum, 0, kPriorityRowsPerQueue);
    for (int p = 0; p < priorities; ++p)
        chk.ResetRcvStatusFlag[p] = static_cast<std::uint8_t>(PersistentResetByte(moni.winIdx, p));
    // A window reset sends the base of each priority and moves to kRstSent with the queue's
    // time-out, which MoniReset then counts down.
    if (windowLevel != 0 && win.RstFlag == kRstWanted) {
        win.RstFlag = kRstSent;
        win.RstRemTm = moni.que->QueSndBlkTimeout;
        for (int p = 0; p < priorities; ++p) FillBase(moni, chk, p);
    }
    // Only this priority's base is filled, so the counters of the others are not touched by the
    // answering side.
    if (resetPrior >= 0 && resetPrior < priorities) {
        if (PriorityCtl* prior = PriorityCtlRow(moni.winIdx, resetPrior); prior != nullptr) {
            prior->RstFlag = kRstSent;
            prior->RstRemTm = moni.que->QueSndBlkTimeout;
            FillBase(moni, chk, resetPrior);
        }
    }
    PutHostRecord(buf, kCheckHeadOffset, chk);
    // Opens the packet for AddToCheckPkt, now that its head is complete.
    moni.checkSys = s;
    TraceCheck(moni, "InitCheckPkt: check packet opened");
    return 0;
}

int AddToCheckPkt(SndMoni& moni) {
    const std::span<std::uint8_t> buf = OpenCheckPkt(moni);
    if (buf.empty() || moni.slot == nullptr || moni.des == nullptr) return 1;
    UD_HEAD head = HeadOf(buf);
    // 27 entries fill 304 + 27 * 36 = 1276 bytes. A 28th would end at 1312, past 1300, and is
    // refused before anything is written.
    if (head.PktLen + kCheckEntrySize > kCheckPktLimit) return 1;
    MSG_CHECK entry{};
    entry.PriorityIdx = moni.priorIdx;
    entry.SndMsgIdx = moni.slotIdx;
    entry.MsgReqTime = moni.slot->MsgReqTime;
    entry.MsgReqId = moni.slot->MsgReqId;
    entry.MsgSingleId = moni.des->MsgId;
    entry.Result = kChkUnanswered;
    entry.RcvQIdx = -2;
    entry.RcvMsgDesIdx = -2;
    PutHostRecord(buf, static_cast<std::size_t>(head.PktLen), entry);
    head.PktLen = static_cast<std::int16_t>(head.PktLen + kCheckEntrySize);
    PutHead(buf, head);
    // The head is read back and stored again because the priority's base is filled only when one
    // of its slots joins. A second slot of the same priority just writes the current base once
    // more.
    CHECK_HEAD chk = HostRecordAt<CHECK_HEAD>(buf, kCheckHeadOffset);
    FillBase(moni, chk, moni.priorIdx);
    PutHostRecord(buf, kCheckHeadOffset, chk);
    return 0;
}

void CloseCheckPkt(SndMoni& moni) {
    if (moni.checkSys < 0) return;
    // While this is set, TryCheckSndMsg adds no slot and no reset check starts. The packet itself
    // stays in the system list; only moni.checkSys lets go of it.
    moni.win->WaitCheckAck = 1;
    moni.checkSys = kNoLink;
}

void TryCheckSndMsg(SndMoni& moni) {
    SND_WIN& win = *moni.win;
    SndMsg& slot = *moni.slot;
    // Set ahead of all the early returns, so the priority is held even when the slot cannot join a
    // check in this turn.
    moni.prior->SuspendFlag = 1;
    if (win.RstFlag != kRstNone || moni.des == nullptr) return;
    if (moni.des->MsgReqTime < 0) {
        // Its request block never went out: nothing to ask about.
        SndTurn turn;
        if (!BeginTurn(turn, moni.winIdx) || !SetTurnPriority(turn, moni.priorIdx) || !SetTurnSlot(turn, moni.slotIdx))
            return;
        slot.NeedCheck = 0;
        // The message starts over from block 0 in the normal sending state, with its SentAllFlag
        // cleared to match.
        slot.SndSeq = slot.AckSeq = 0;
        slot.CurStatus = kSndSending;
        SetSentAll(turn, 0, "TryCheckSndMsg");
        return;
    }
    if (win.WaitCheckAck != 0) return;
    if (moni.checkSys < 0) {
        if (InitCheckPkt(moni, 0, kNoLink) != 0) {
            ErrHere(2);
            WriteSysLog("TryCheckSndMsg: InitCheckPkt not suc, SndWinIdx = %d.", moni.winIdx);
            return;
        }
    } else {
        const std::span<std::uint8_t> buf = OpenCheckPkt(moni);
        const std::span<std::uint8_t> stored = SndPktBuf(slot.PktBuf);
        if (buf.empty() || stored.size() < kUdHeadSize) return;
        const UD_HEAD check = HeadOf(buf);
        // The entries of a packet share one head and so one destination; a slot bound for another
        // node has to wait for a later check.
        if (std::strncmp(check.dest, HeadOf(stored).dest, sizeof check.dest) != 0) return;
        // A cluster check asks about one message.
        if (win.DestIsCluster != 0 && check.PktLen > kCheckEntriesOffset) return;
    }
    // A full packet is closed and starts its wait. The slot that found no room keeps its state and
    // is taken up by a later check.
    if (AddToCheckPkt(moni) != 0) {
        CloseCheckPkt(moni);
        return;
    }
    // Done only once the entry is in the packet, so a slot in kSndChecking always carries the
    // CheckId of a check that asks about it.
    slot.CheckId[0] = win.CheckId[0];
    slot.CheckId[1] = win.CheckId[1];
    slot.RemTimeToOut = moni.que->QueSndBlkTimeout;
    slot.CurStatus = kSndChecking;
    TraceCheck(moni, "TryCheckSndMsg: slot joins the check");
}

namespace {

// One reset state for a tick; true while it keeps its owner suspended.
template <class Start>
bool MoniReset(SndMoni& moni, std::int32_t& rstFlag, std::int32_t& rstRemTm, std::int32_t seconds, Start start,
               const char* timeoutText) {
    if (rstFlag != kRstWanted && rstFlag != kRstSent) return false;
    // Only a tick times out a reset that was sent.
    if (seconds == kBetweenTicks && rstFlag == kRstSent) return true;
    // Stops at 0, and a negative `seconds` counts as none: 5 left and 7 passed gives 0, so the
    // state acts in this same call.
    if (rstRemTm > 0) rstRemTm = std::max(0, rstRemTm - std::max(seconds, 0));
    if (rstRemTm != 0) return true;
    if (rstFlag == kRstWanted) {
        // On success `start` moves the flag to kRstSent through InitCheckPkt. If it could not open
        // a packet, the flag stays kRstWanted with no time left, and the next call tries again.
        start();
        return true;
    }
    TraceCheck(moni, timeoutText);
    // Gives up the unanswered check: the window stops waiting and drops the time half of its pair.
    // With the flag back at kRstWanted and no time left, the next call sends a new check under a
    // new pair.
    moni.win->WaitCheckAck = 0;
    moni.win->CheckId[0] = 0;
    rstFlag = kRstWanted;
    rstRemTm = 0;
    return true;
}

}  // namespace

bool MoniWinReset(SndMoni& moni, std::int32_t seconds) {
    SND_WIN& win = *moni.win;
    // A window reset covers its priorities, so their own pending resets are dropped first;
    // otherwise each would send a further check for the same bases.
    if (win.RstFlag == kRstWanted) {
        const int priorities = std::clamp(moni.que->PriorNum, 0, kPriorityRowsPerQueue);
        for (int p = 0; p < priorities; ++p)
            if (PriorityCtl* prior = PriorityCtlRow(moni.winIdx, p); prior != nullptr) {
                prior->RstFlag = kRstNone;
                prior->RstRemTm = -1;
            }
    }
    return MoniReset(moni, win.RstFlag, win.RstRemTm, seconds, [&] {
        // A check still waiting for its answer goes first; the reset stays wanted until then.
        if (win.WaitCheckAck != 0) return;
        if (InitCheckPkt(moni, 1, kNoLink) != 0) {
            ErrHere(2);
            WriteSysLog("MoniSndWin: InitCheckPkt not suc. SndWinIdx = %d.", moni.winIdx);
            return;
        }
        // A reset check carries no entries, so it is closed at once with a length of 304.
        CloseCheckPkt(moni);
    }, "MoniSndWin: wait rst ack time out.");
}

bool MoniPriorityReset(SndMoni& moni, std::int32_t seconds) {
    PriorityCtl& prior = *moni.prior;
    return MoniReset(moni, prior.RstFlag, prior.RstRemTm, seconds, [&] {
        // A packet still open for message checks also holds the reset back: InitCheckPkt would
        // overwrite moni.checkSys, and that packet would never be closed.
        if (moni.win->WaitCheckAck != 0 || moni.checkSys >= 0) return;
        if (InitCheckPkt(moni, 0, moni.priorIdx) != 0) {
            ErrHere(2);
            WriteSysLog("MoniPriorityCtl: InitCheckPkt not suc. SndWinIdx = %d, PriorityIdx = %d.", moni.winIdx,
                        moni.priorIdx);
            return;
        }
        CloseCheckPkt(moni);
    }, "MoniPriorityCtl: wait rst ack time out.");
}
