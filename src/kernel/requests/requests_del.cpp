// DEL: removes the messages of a queue that match the request's criteria:
// ready and incoming messages of a receive queue, waiting and in-flight
// messages of a send queue. Inside a transaction the ready or waiting ones
// are held by the transaction instead, removed at its commit and given back
// at its rollback.
#include <cstring>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_match.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/report_records.h"
#include "kernel/requests/requests_common.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/requests/trans.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "public/text.h"

namespace {

constexpr int kMsgNameMatchLen = 48;
constexpr int kNoSlot = -1;
constexpr int kHoldFailed = -2;

struct Criteria {
    ZORMSG_INFO info{};
    std::uint8_t eventSel[kEventInfoSize] = {};
    bool hasSel = false;
    const std::uint8_t* Sel() const { return hasSel ? eventSel : nullptr; }
};

// Calls act(i) on each record of a list that links through `next`, head
// first, in one walk with no copy of the list. The next link is read before
// act, which may take i off the list. The walk ends where act returns false,
// or where the list leaves 0..count-1 or runs longer than count (a loop).
template <class Next, class Act>
void WalkList(const LinkHead& list, int count, Next next, Act&& act) {
    std::int32_t i = list.Head;
    for (int steps = 0; i != kNoLink; ++steps) {
        if (i < 0 || i >= count || steps >= count) return;
        const std::int32_t after = next(i);
        if (!act(i)) return;
        i = after;
    }
}

bool IdSet(const ZORMSG_ID& id) {
    static constexpr ZORMSG_ID kNone{};
    return std::memcmp(&id, &kNone, sizeof id) != 0;
}

bool SameId(const ZORMSG_ID& a, const ZORMSG_ID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The selection rules of a get, for a send-queue message.
bool SndMsgMatches(const SndQueue& q, int d, const Criteria& c, int dataFd) {
    const MsgDes& des = q.des[d];
    if (c.hasSel) {
        if (des.udtype != kUdEvent) return false;
        std::uint32_t wanted = 0;
        std::memcpy(&wanted, c.eventSel + kEventStyleOffset, sizeof wanted);
        if (wanted != 0) {
            DataUnit first;
            std::uint32_t style = 0;
            if (des.UnitsLinkHandle.Head < 0 || des.UnitsLinkHandle.Head >= q.UnitPool() ||
                !ReadSndUnit(q, des.UnitsLinkHandle.Head, dataFd, first) ||
                first.Len < kZorMsgInfoSize + static_cast<int>(sizeof style))
                return false;
            std::memcpy(&style, first.data + kZorMsgInfoSize + kEventStyleOffset, sizeof style);
            if ((style & wanted) == 0) return false;
        }
        return !IdSet(c.info.CorrMsgId) || SameId(c.info.CorrMsgId, des.CorrMsgId);
    }
    const ZORMSG_INFO& i = c.info;
    if (std::strncmp(i.QueName, "Q_TMP", sizeof i.QueName) == 0 && i.UsrContext[0] != '\0' &&
        std::strncmp(des.QueName, i.UsrContext, sizeof des.QueName) != 0)
        return false;
    if (IdSet(i.CorrMsgId) && !SameId(i.CorrMsgId, des.CorrMsgId)) return false;
    if (IdSet(i.MsgId) && !SameId(i.MsgId, des.MsgId)) return false;
    if (i.SrcNode[0] != '\0' && std::strncmp(i.SrcNode, des.SrcNode, sizeof des.SrcNode) != 0) return false;
    return i.MsgName[0] == '\0' || StrMatch(i.MsgName, des.MsgName, kMsgNameMatchLen) == 0;
}

// False, logged, when the member could not be taken.
bool Held(const SemHold& lock, int member) {
    if (lock.held()) return true;
    ErrHere(kErrSemLock);
    WriteSysLog("Handle_QOUT_msg: Zor_SemP error, semid=%d, offset=%d.", lock.set(), member);
    return false;
}

// Calls act(d) on each message of the list that matches, in one walk from
// the head; act takes d off the list, or fails (false) and ends the walk.
// The number acted on.
template <class Act>
int ForEachMatch(int rcvQIdx, const RcvQueue& q, const LinkHead& list, const Criteria& c, Act&& act) {
    const int dataFd = q.disk && c.hasSel ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    int done = 0;
    FindInDesList(q, list, [&](int d) {
        if (!MsgMatches(q, d, &c.info, c.Sel(), dataFd)) return false;
        if (!act(d)) return true;
        ++done;
        return false;
    });
    return done;
}

// Removes every message of the list that matches; the number removed.
int DelFromRcvList(int rcvQIdx, const RcvQueue& q, const LinkHead& list, const Criteria& c) {
    return ForEachMatch(rcvQIdx, q, list, c, [&](int d) { return EndRcving(rcvQIdx, d, -1, kEndDrop, 0) == 0; });
}

// A delete inside a transaction holds the matching ready messages in the
// transaction; messages still arriving are left alone, as their transfer
// cannot be held back. The number held, or kHoldFailed when the first could
// not be.
int HoldFromRcvList(int rcvQIdx, const RcvQueue& q, const Criteria& c, int slot) {
    bool failed = false;
    const int held = ForEachMatch(rcvQIdx, q, q.q->ReadyMsgsLinkHandle, c, [&](int d) {
        failed = TxDelRcvMsg(rcvQIdx, d, slot) != 0;
        return !failed;
    });
    return failed && held == 0 ? kHoldFailed : held;
}

// The number removed (or held by the transaction of slot, when not -1), -1
// when the queue cannot be locked, kHoldFailed.
int DelInRcvQ(int rcvQIdx, const Criteria& c, int slot) {
    SemHold lock(kSemRcvQue);
    if (!Held(lock, kSemRcvQue)) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return 0;
    if (slot != kNoSlot) return HoldFromRcvList(rcvQIdx, q, c, slot);
    return DelFromRcvList(rcvQIdx, q, q.q->ReadyMsgsLinkHandle, c) +
           DelFromRcvList(rcvQIdx, q, q.q->RcvMsgsLinkHandle, c);
}

// Takes a message in flight out of its send window: the window's count of
// unacknowledged blocks, the priority's reset, the message, the slot.
bool GoodSlotList(const LinkHead& list, int slots) {
    return list.Limit >= 0 && list.Limit <= slots && list.Size == kSndMsgSize && list.Ptr == 0;
}

// The number removed (or held by the transaction of slot, when not -1: only
// waiting messages, as a transfer under way cannot be held back), -1 when
// the queue cannot be locked, kHoldFailed.
int DelInSndQ(int sndQIdx, const Criteria& c, int slot) {
    SemHold lock(kSemSndQue);
    if (!Held(lock, kSemSndQue)) return -1;
    SndQueue q;
    if (!GetSndQueue(sndQIdx, q)) return 0;
    const int dataFd = q.disk ? QueDataFd(QueSide::Snd, sndQIdx) : -1;
    auto desNext = [&](std::int32_t i) { return q.des[i].Next; };
    const int slotCount = q.rec->QueSndMsgNum;
    int removed = 0;
    for (int p = 0; p < q.prioCount; ++p) {
        bool holdFailed = false;
        WalkList(q.prio[p].WaitingMsgs, q.desCount, desNext, [&](std::int32_t d) {
            if (!SndMsgMatches(q, d, c, dataFd)) return true;
            if (slot == kNoSlot) {
                if (EndSending(sndQIdx, p, d, kSndDeleted, 0) == 0) ++removed;
            } else if (TxDelSndMsg(sndQIdx, d, slot) == 0) {
                ++removed;
            } else {
                holdFailed = true;
            }
            return !holdFailed;
        });
        if (holdFailed) return removed > 0 ? removed : kHoldFailed;
        if (slot != kNoSlot) continue;

        // Those being sent that wait for a slot (no slot to free, no
        // unacknowledged blocks to count) end as when they expire.
        for (const int d : UnslottedSendingMsgs(sndQIdx, p))
            if (SndMsgMatches(q, d, c, dataFd) && EndSending(sndQIdx, p, d, kSndGivenUp, 0) == 0) ++removed;

        PriorityCtl* ctl = PriorityCtlRow(sndQIdx, p);
        SndMsg* slots = SndMsgRow(sndQIdx, 0);
        if (ctl == nullptr || slots == nullptr || SndMsgRow(sndQIdx, slotCount - 1) == nullptr ||
            !GoodSlotList(ctl->MsgsLinkHandle, slotCount))
            continue;
        WalkList(ctl->MsgsLinkHandle, slotCount, [&](std::int32_t i) { return slots[i].Next; }, [&](std::int32_t s) {
            const int d = slots[s].MsgIndexInSndQ;
            if (q.ValidDes(d) && SndMsgMatches(q, d, c, dataFd) && GiveUpInFlight(sndQIdx, p, s)) ++removed;
            return true;
        });
    }
    return removed;
}

}  // namespace

void HandleDel(APP_QUE& request, const DataUnit& first) {
    if (!HasChain(request)) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: T_QueRead read AQCMD_DEL, but failed for buf head is null.");
        AnswerOnQaux(request, kAnsDelNoMsg, kAnsTextDel);
        return;
    }
    Criteria c;
    std::memcpy(&c.info, first.data, sizeof c.info);
    ForceInfoTerminators(c.info);
    if (c.info.MsgLen != 0 && first.Len >= kZorMsgInfoSize + static_cast<int>(kEventInfoSize)) {
        std::memcpy(c.eventSel, first.data + kZorMsgInfoSize, kEventInfoSize);
        std::uint32_t style = 0;
        std::memcpy(&style, c.eventSel + kEventStyleOffset, sizeof style);
        c.hasSel = style != 0;
    }
    ReleaseRequestChain(request);

    const int slot = request.TxFlag == kTxFlagInTx ? request.RgsLoc : kNoSlot;
    // Recorded open before a message is held (see HandlePut).
    MarkRequestTransaction(request);
    int removed;
    if (const int rcvQIdx = GetRcvQIndex(c.info.QueName); rcvQIdx >= 0) {
        removed = DelInRcvQ(rcvQIdx, c, slot);
    } else if (const int sndQIdx = GetSndQIndex(c.info.QueName); sndQIdx >= 0) {
        removed = DelInSndQ(sndQIdx, c, slot);
    } else {
        ErrHere(3);
        WriteSysLog("Delmsg fail,invalid QueName[%s]", c.info.QueName);
        AnswerOnQaux(request, kAnsQueUnknown, kAnsTextDel);
        return;
    }
    if (removed == kHoldFailed) {
        AnswerOnQaux(request, kAnsPutFail, kAnsTextDel);
        return;
    }
    if (removed <= 0) {
        if (LogHere('I', 0) == 0) WriteSysLog("There is no fit msg in [%s] for delmsg", c.info.QueName);
        AnswerOnQaux(request, kAnsDelNoMsg, kAnsTextDel);
        return;
    }
    AnswerOnQaux(request, kAnsDelOk, kAnsTextDel);
}
