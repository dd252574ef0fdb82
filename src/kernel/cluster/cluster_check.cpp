// The broadcast check at a gateway: a sender's check of a cluster message is
// asked of every node of the cluster queue, and the first decisive answer
// (or "not received" from all of them) goes back to the sender. Checkers
// and node checkers come from the two fixed pools; nothing is allocated per
// check.
#include <algorithm>
#include <array>
#include <cstring>

#include "kernel/cluster/cluster_ctl.h"
#include "kernel/cluster/cluster_link.h"
#include "kernel/cluster/cluster_state.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/pkt_order.h"
#include "kernel/process/kernel_clock.h"
#include "kernel/process/zord.h"
#include "node/log.h"

namespace {

// A cluster check carries one entry.
constexpr std::int32_t kClusCheckLen = kCheckEntriesOffset + kCheckEntrySize;
using CheckPacket = std::array<std::uint8_t, kClusCheckLen>;

// Gives the record inside the pool, not a copy, so changes through it are kept. An index that came
// in a packet must pass CheckClusMsgAckValide before it is used here.
ClusMsgChecker* Checker(int idx) { return ElemRecord<ClusMsgChecker>(Clus().MsgCheckers, idx); }
// Can give null for an index outside the pool; SetClusMsgChkResult relies on that to refuse a bad
// index from an answer.
ClusNodeChecker* NodeChecker(int idx) { return ElemRecord<ClusNodeChecker>(Clus().NodeCheckers, idx); }

// Deadlines are set and compared with this one clock, so Timeout has to be in its unit.
std::int32_t Now() {
    std::int32_t now = 0;
    KernelNow(&now);
    return now;
}

// Builds the packet anew from the stored records for each send, so a change to the checker shows
// in the next packet. Bytes that no record covers stay zero.
CheckPacket PacketOf(const ClusMsgChecker& c) {
    CheckPacket pkt{};
    PutHead(pkt, c.PktHead);
    PutHostRecord(std::span<std::uint8_t>(pkt), kCheckHeadOffset, c.CheckHead);
    PutHostRecord(std::span<std::uint8_t>(pkt), kCheckEntriesOffset, c.Entry);
    return pkt;
}

// A node checker's State is also the index of the list it is on within its checker. Both must
// change together, so moves go through here; a move to the same state leaves its place in the list
// alone.
void MoveNodeChecker(ClusMsgChecker& c, int ncIdx, std::int32_t state) {
    ClusNodeChecker* nc = NodeChecker(ncIdx);
    if (nc->State == state) return;
    ElemPool& pool = Clus().NodeCheckers;
    // The old State picks the list to remove from, so it is overwritten last.
    ElemListRemove(pool, c.NodeCheckers[nc->State], ncIdx);
    ElemListAppend(pool, c.NodeCheckers[state], ncIdx);
    nc->State = state;
}

void MoveChecker(int idx, std::int32_t state) {
    ClusMsgChecker* c = Checker(idx);
    if (c->State == state) return;
    ClusState& s = Clus();
    // A new checker is off the lists, with a negative State, and has nothing to be removed from.
    if (c->State >= 0) ElemListRemove(s.MsgCheckers, s.Lists[c->State], idx);
    ElemListAppend(s.MsgCheckers, s.Lists[state], idx);
    c->State = state;
}

// Returns the checker and all its node checkers to their pools. Nothing may be read through idx
// afterwards, as the slot can be given to another check.
void FreeChecker(int idx) {
    ClusState& s = Clus();
    ClusMsgChecker* c = Checker(idx);
    if (c->State >= 0) ElemListRemove(s.MsgCheckers, s.Lists[c->State], idx);
    c->State = kMsgCheckerOffList;
    // The node checkers must go before the slot itself: their lists are stored in the checker.
    for (ElemList& list : c->NodeCheckers) ElemListRelease(s.NodeCheckers, list);
    ElemPoolFree(s.MsgCheckers, idx);
}

// Visits a list whose members may leave it on the way: each member once.
template <class Visit>
void ForEachOn(const ElemPool& pool, ElemList& list, Visit visit) {
    // The next member is read before the visit, because the visit may free or move the current
    // one; it must not remove the following one unless it returns false. The count is taken at the
    // start: if A of A, B, C moves itself to the end, the walk is A, B, C and stops before meeting
    // A again.
    int at = ElemListFirst(list);
    for (int left = ElemListCount(list); left > 0 && at >= 0; --left) {
        const int next = ElemListNext(pool, list, at);
        if (!visit(at)) return;
        at = next;
    }
}

// Both halves of the id and the source must agree; the same id from another node is a different
// check.
bool SameCheck(const ClusMsgChecker& c, const UD_HEAD& head, const CHECK_HEAD& check) {
    return c.CheckHead.CheckId[0] == check.CheckId[0] && c.CheckHead.CheckId[1] == check.CheckId[1] &&
           FieldText(c.PktHead.src) == FieldText(head.src);
}

// Looks through every list, so a check whose answer is still waiting for a line counts as running
// too.
bool AlreadyChecking(const UD_HEAD& head, const CHECK_HEAD& check) {
    ClusState& s = Clus();
    bool found = false;
    for (ElemList& list : s.Lists)
        ForEachOn(s.MsgCheckers, list, [&](int idx) {
            found = found || SameCheck(*Checker(idx), head, check);
            return !found;
        });
    return found;
}

int InitNodeCheckers(int idx, std::span<const NodeOfClusQue> nodes) {
    ClusState& s = Clus();
    ClusMsgChecker* c = Checker(idx);
    // The lists are initialised before anything can fail, because the caller's FreeChecker
    // releases them after a failure here.
    for (ElemList& list : c->NodeCheckers) ElemListInit(list, kNodeCheckerPool, s.NodeCheckers);
    ElemList& toSend = c->NodeCheckers[kNodeCheckerToSend];
    // One node checker is needed for each node of the queue: three nodes take three from the pool,
    // or the check is refused.
    if (ElemListTake(s.NodeCheckers, toSend, static_cast<int>(nodes.size())) != 0) {
        ErrHere(kErrNoNodeChecker);
        WriteSysLog("InitNodeCheckers: cannot allocate cluster node checker");
        WriteSysLog("InitNodeCheckers: resource for cluster node checker(num=%d) is not enough",
                    static_cast<int>(nodes.size()));
        return -1;
    }
    // Walks the new list in step with the nodes. The elements are already on the to-send list, so
    // State is set directly to match it.
    int nc = ElemListFirst(toSend);
    for (const NodeOfClusQue& node : nodes) {
        ClusNodeChecker* n = NodeChecker(nc);
        n->Result = kChkUnanswered;
        n->State = kNodeCheckerToSend;
        n->LineIdx = node.LineIdx;
        n->CheckerIdx = idx;
        nc = ElemListNext(s.NodeCheckers, toSend, nc);
    }
    return 0;
}

// Gives the index of a filled checker that is on no list yet, or -1 with nothing kept. The caller
// puts it on a list.
int CreateClusMsgChecker(std::span<const std::uint8_t> packet, std::span<const NodeOfClusQue> nodes) {
    ClusState& s = Clus();
    const int idx = ElemPoolAlloc(s.MsgCheckers);
    if (idx < 0) {
        ErrHere(kErrNoMsgChecker);
        WriteSysLog("CreateClusMsgChecker: resource for cluster message check is not enough");
        return -1;
    }
    ClusMsgChecker* c = Checker(idx);
    // Set before the first step that can fail: FreeChecker reads State, and a value left from an
    // earlier use of the slot would make it remove the checker from a list it is not on.
    c->State = kMsgCheckerOffList;
    if (InitNodeCheckers(idx, nodes) != 0) {
        FreeChecker(idx);
        WriteSysLog("CreateClusMsgChecker: resource for clus node check is not enough");
        return -1;
    }
    c->PktHead = HeadOf(packet);
    // The incoming packet may be longer than this; just one entry is stored and sent on, so the
    // length is set to match.
    c->PktHead.PktLen = kClusCheckLen;
    c->CheckHead = HostRecordAt<CHECK_HEAD>(packet, kCheckHeadOffset);
    c->CheckHead.BroadcastFlag = 1;
    // Nodes send this index back in their answers, which is how an answer finds its checker. The
    // node checker's index differs per node and is filled in when sending.
    c->CheckHead.ClusMsgCheckerIdx = idx;
    c->CheckHead.ClusNodeCheckerIdx = -1;
    c->Entry = HostRecordAt<MSG_CHECK>(packet, kCheckEntriesOffset);
    c->Result = kChkUnanswered;
    // With a Timeout of 30, a check made at 1000 has the deadline 1030; it is still kept at 1030
    // and times out from 1031 on.
    c->Deadline = Now() + s.Timeout;
    c->Answered = 0;
    c->NodeNum = static_cast<std::int32_t>(nodes.size());
    return idx;
}

// The answer goes to the requesting node on its own line; when it cannot,
// the checker waits on list 1 for the timer. 0 sent, -1 not.
int SndClusMsgChkAck(int idx) {
    ClusMsgChecker* c = Checker(idx);
    // The answer travels the other way, so source and destination change places. After a
    // successful send they stay swapped, which is fine only because each caller then frees the
    // checker.
    std::swap(c->PktHead.src, c->PktHead.dest);
    const int line = ClusLink().LineOfNode(c->PktHead.dest);
    if (line > 0 && ClusLink().Send(line, PacketOf(*c)) == 0) return 0;
    if (DbgHere())
        WriteDbgLog(3, kDbgClus, "SndClusMsgChkAck: answer to [%s] waits, line = %d", c->PktHead.dest, line);
    // Swapped back so that the next attempt starts from the same state, and so that SameCheck
    // still finds the requester in src while the answer waits.
    std::swap(c->PktHead.src, c->PktHead.dest);
    MoveChecker(idx, kMsgCheckerAnswerPending);
    return -1;
}

// Turns the stored check into its answer and sends it: 1 when it went out
// and the checker was freed.
int Answer(int idx, const MSG_CHECK& from, std::string_view realRcv) {
    ClusMsgChecker* c = Checker(idx);
    // The checker is changed in place. If the answer cannot go out now, the timer later sends
    // exactly this stored answer without working it out again.
    c->PktHead.Pkt = CHKACK;
    c->CheckHead.BroadcastFlag = 0;
    c->CheckHead.ClusMsgCheckerIdx = 0;
    c->CheckHead.ClusNodeCheckerIdx = 0;
    // Only these three fields come from the answering node; the rest of the entry remains what the
    // requester sent.
    c->Entry.Result = from.Result;
    c->Entry.RcvQIdx = from.RcvQIdx;
    c->Entry.RcvMsgDesIdx = from.RcvMsgDesIdx;
    c->Result = from.Result;
    // RealRcv tells the requester which node the result comes from. When no single node stands
    // behind it, RealRcv is empty and the gate name is cleared as well.
    PutFieldText(c->PktHead.RealRcv, realRcv);
    if (realRcv.empty()) std::memset(c->PktHead.GateName, 0, sizeof c->PktHead.GateName);
    // 0 means the checker still exists, waiting with its answer; after 1 the index is no longer
    // valid.
    if (SndClusMsgChkAck(idx) != 0) return 0;
    FreeChecker(idx);
    return 1;
}

// Gives 1 when the answer belongs to a running check, 0 when it comes too late and is dropped
// quietly, and -1 for an impossible index.
int CheckClusMsgAckValide(const CHECK_HEAD& check) {
    const int idx = check.ClusMsgCheckerIdx;
    if (idx < 0 || idx >= Clus().MsgCheckers.Count) {
        LogHere('I', kErrBadMsgChecker);
        WriteSysLog("CheckClusMsgAckValide: idx of clus message checker is not valid:idx=%d", idx);
        return -1;
    }
    const ClusMsgChecker* c = Checker(idx);
    // A late answer is normal, since the first decisive one frees the checker while other nodes
    // may still be replying.
    if (c->Elem.Allocated == 0) {
        if (DbgHere())
            WriteDbgLog(3, kDbgClus, "CheckClusMsgAckValide: Cluster Message Checker(%d) has aready been free", idx);
        return 0;
    }
    // The slot may have been reused for another check, so the id must match as well. A checker
    // that already has its answer waiting takes no more results.
    if (c->CheckHead.CheckId[0] != check.CheckId[0] || c->CheckHead.CheckId[1] != check.CheckId[1] ||
        c->State != kMsgCheckerChecking)
        return 0;
    return 1;
}

int SetClusMsgChkResult(int idx, int ncIdx, const MSG_CHECK& entry) {
    ClusNodeChecker* nc = NodeChecker(ncIdx);
    const char* why = nullptr;
    // The order of these tests matters: each one reads the record that the earlier ones have
    // accepted. The owner test keeps an answer from counting for another check's node.
    if (nc == nullptr) why = "SetClusMsgChkResult: node checker's idx(%d) is not valid";
    else if (nc->Elem.Allocated == 0) why = "SetClusMsgChkResult: node checker(idx=%d) is not allocated";
    else if (nc->CheckerIdx != idx) why = "SetClusMsgChkResult: node checker(idx=%d) is not valid";
    else if (nc->State == kNodeCheckerAnswered) why = "SetClusMsgChkResult: node checker(idx=%d) already know check result";
    if (why != nullptr) {
        ErrHere(kErrBadNodeChecker);
        WriteSysLog(why, ncIdx);
        return -1;
    }
    ClusMsgChecker* c = Checker(idx);
    // Counts each accepted answer, decisive or not; the time-out uses it to tell silence from an
    // incomplete result.
    ++c->Answered;
    nc->Result = entry.Result;
    const std::int32_t r = entry.Result;
    // Example with three nodes: the first two "not received" answers return 0, and the third fills
    // the answered list to NodeNum and sends the answer, with no node named.
    if (r == kChkNotReceived) {
        MoveNodeChecker(*c, ncIdx, kNodeCheckerAnswered);
        // "Not received" only when every node really said so; an answer
        // that counted without a result leaves the time-out to answer.
        if (ElemListCount(c->NodeCheckers[kNodeCheckerAnswered]) < c->NodeNum) return 0;
        return Answer(idx, entry, {});
    }
    // The first decisive result is enough: the other nodes are not waited for, and the answer
    // names the node that gave it.
    if (r >= 0 || r == kChkReceived || r == kChkRcvFailed)
        return Answer(idx, entry, FieldText(NodeLineRow(nc->LineIdx)->NodeName));
    return 0;
}

// Sends the checker's node checks of one state; 1 when a local answer
// completed (and freed) the checker.
int SendClusMsgChkToNode(int idx, std::int32_t state) {
    // The state chooses which node checks to try: those still to send from ClusMsgCtl_Run, those
    // without a line from the timer.
    ClusState& s = Clus();
    int completed = 0;
    ForEachOn(s.NodeCheckers, Checker(idx)->NodeCheckers[state], [&](int ncIdx) {
        ClusMsgChecker* c = Checker(idx);
        const ClusNodeChecker* nc = NodeChecker(ncIdx);
        const ClusNodeLine* row = NodeLineRow(nc->LineIdx);
        const int line = NodeLineOf(nc->LineIdx);
        // A node that cannot be reached now is set aside on the no-line list, so that
        // ClusMsgCtl_Run does not try it each time; the timer does.
        if (row == nullptr || line < 0) {
            MoveNodeChecker(*c, ncIdx, kNodeCheckerNoLine);
            return true;
        }
        CheckPacket pkt = PacketOf(*c);
        // The per-node values go into copies. The stored check keeps the destination and index it
        // was created with, ready for the next node.
        CHECK_HEAD check = c->CheckHead;
        check.BroadcastFlag = 1;
        check.ClusMsgCheckerIdx = idx;
        check.ClusNodeCheckerIdx = ncIdx;
        PutHostRecord(std::span<std::uint8_t>(pkt), kCheckHeadOffset, check);
        UD_HEAD head = c->PktHead;
        PutFieldText(head.dest, FieldText(row->NodeName));
        PutHead(pkt, head);
        if (line == kClusLineSelf) {
            // Marked as sent before the answer is handled, because handling it may free this node
            // checker.
            MoveNodeChecker(*c, ncIdx, kNodeCheckerSent);
            // The gateway is itself a node of the queue: pkt goes in as the check and is then read
            // as its answer, by the same path as one from another node.
            ClusLink().AnswerCheck(0, pkt);
            completed = ClusMsgCtl_OnCheckAck(pkt) == 1;
            // The order matters: once completed, the checker is freed and its State must not be
            // read. If the answer was made but waits for a line, the walk ends too, as the
            // remaining nodes need not be asked.
            return !completed && Checker(idx)->State == kMsgCheckerChecking;
        }
        const int sent = ClusLink().Send(line, pkt);
        // A failed send goes to the to-send list, where ClusMsgCtl_Run picks it up again; a
        // negative result is logged as well.
        MoveNodeChecker(*c, ncIdx, sent == 0 ? kNodeCheckerSent : kNodeCheckerToSend);
        if (sent < 0) {
            ErrHere(1);
            WriteSysLog("SendClusMsgChkToNode: zo_send error udtype = %d, src=[%s], dest = [%s], SndWinIdx = %d,"
                        "CheckId = <%d,%d> ",
                        head.Type, head.src, head.dest, check.SndWinIdx, check.CheckId[0], check.CheckId[1]);
        }
        return true;
    });
    return completed;
}

// Every checker past its deadline answers once and is freed.
void ClusMsgCtl_CheckTimeout(std::int32_t now) {
    // Covers checks still running and answers still waiting for a line, so no checker is kept past
    // its deadline for long.
    ClusState& s = Clus();
    for (ElemList& list : s.Lists)
        ForEachOn(s.MsgCheckers, list, [&](int idx) {
            ClusMsgChecker* c = Checker(idx);
            if (c->Deadline >= now) return true;
            // An answer already made (it waits for a line) stands: a node
            // that holds the message must not be reported unknown.
            if (c->State != kMsgCheckerAnswerPending) {
                c->PktHead.Pkt = CHKACK;
                c->CheckHead.BroadcastFlag = 0;
                c->CheckHead.ClusMsgCheckerIdx = 0;
                c->CheckHead.ClusNodeCheckerIdx = 0;
                // If four nodes were asked and three said "not received", the result is unknown,
                // since the fourth may hold the message. With no answer at all it is unanswered.
                c->Entry.Result = c->Answered == 0 ? kChkUnanswered : kChkUnknown;
                c->Entry.RcvQIdx = -2;
                c->Entry.RcvMsgDesIdx = -2;
                c->Result = c->Entry.Result;
                std::memset(c->PktHead.RealRcv, 0, sizeof c->PktHead.RealRcv);
            }
            // The result is not looked at: if the send fails, the checker may change lists, and
            // FreeChecker takes it off whichever one it is on.
            SndClusMsgChkAck(idx);
            FreeChecker(idx);
            return true;
        });
}

}  // namespace

// Gives 0 once the check has been taken on, even if some sends failed, as those are retried from
// the lists; -1 means that it was refused and nothing is kept.
int ClusMsgCtl_OnCheck(std::span<const std::uint8_t> packet) {
    if (packet.size() < static_cast<std::size_t>(kClusCheckLen)) return -1;
    const UD_HEAD head = HeadOf(packet);
    const CHECK_HEAD check = HostRecordAt<CHECK_HEAD>(packet, kCheckHeadOffset);
    const cluster_que* q = FindClusQueOrLog("ClusMsgCtl_OnCheck", head.dest, head.RcvQName, " is correct");
    if (q == nullptr) return -1;
    // Asked before a checker is taken from the pool, so that a repeated check does not use up a
    // second one.
    if (AlreadyChecking(head, check)) {
        ErrHere(kErrAlreadyChecking);
        WriteSysLog("ClusMsgCtl_OnCheck: clus message is already checkingsrc=%s, dest=%s, sndque=%s, rcvque=%s"
                    "CheckId=<%d,%d>.",
                    head.src, head.dest, head.SndQName, head.RcvQName, check.CheckId[0], check.CheckId[1]);
        return -1;
    }
    const int idx = CreateClusMsgChecker(packet, NodesOf(*q));
    if (idx < 0) return -1;
    // Must come before the sending: a local answer arrives during the next call and is accepted
    // only in the checking state.
    MoveChecker(idx, kMsgCheckerChecking);
    // May already complete and free the checker, so idx is not used after it.
    SendClusMsgChkToNode(idx, kNodeCheckerToSend);
    return 0;
}

// Gives 1 when this answer completed the check and freed its checker, 0 when the check goes on or
// the answer was dropped or has to wait, and -1 when it was refused.
int ClusMsgCtl_OnCheckAck(std::span<const std::uint8_t> answer) {
    const CHECK_HEAD check = HostRecordAt<CHECK_HEAD>(answer, kCheckHeadOffset);
    if (check.BroadcastFlag == 0 || answer.size() < static_cast<std::size_t>(kClusCheckLen)) {
        ErrHere(kErrNotBroadcast);
        WriteSysLog("ClusMsgCtl_OnCheckAck: receive data is not cluster message check packet: broadcastFlag = %d",
                    check.BroadcastFlag);
        return -1;
    }
    const int valid = CheckClusMsgAckValide(check);
    // Dropped and refused answers end here; the node checker's index is tested only in the next
    // step.
    if (valid <= 0) return valid;
    return SetClusMsgChkResult(check.ClusMsgCheckerIdx, check.ClusNodeCheckerIdx,
                               HostRecordAt<MSG_CHECK>(answer, kCheckEntriesOffset));
}

// The form with a first argument, which is ignored; the result is dropped, so its caller does not
// learn whether the check was completed.
void ClusMsgCtl_OnCheckAck(int, std::span<std::uint8_t> packet) { ClusMsgCtl_OnCheckAck(std::span<const std::uint8_t>(packet)); }

// Retries only the node checks still to be sent, and only for running checks. A visit may free its
// checker, which ForEachOn allows.
void ClusMsgCtl_Run() {
    ClusState& s = Clus();
    ForEachOn(s.MsgCheckers, s.Lists[kMsgCheckerChecking], [](int idx) {
        SendClusMsgChkToNode(idx, kNodeCheckerToSend);
        return true;
    });
}

// The time-outs come first, so an expired check is answered and freed instead of being sent once
// more below.
void ClusMsgCtl_OnTimer() {
    ClusState& s = Clus();
    ClusMsgCtl_CheckTimeout(Now());
    // A node that had no line may have one by now; those still without stay on the no-line list.
    ForEachOn(s.MsgCheckers, s.Lists[kMsgCheckerChecking], [](int idx) {
        SendClusMsgChkToNode(idx, kNodeCheckerNoLine);
        return true;
    });
    // Tries the waiting answers again. One that fails stays where it is, because moving it to its
    // own list does nothing.
    ForEachOn(s.MsgCheckers, s.Lists[kMsgCheckerAnswerPending], [](int idx) {
        if (SndClusMsgChkAck(idx) == 0) FreeChecker(idx);
        return true;
    });
    ClusMsgCtl_MoniPause(KernelTimer().KrnlTimeIntval);
}

// Any number other than the two list indexes gives -1, so the array is not read outside its
// bounds.
int ClusCheckersOnList(int list) { return list == 0 || list == 1 ? ElemListCount(Clus().Lists[list]) : -1; }
// When none is left, the next cluster check is refused.
int ClusFreeMsgCheckers() { return Clus().MsgCheckers.Free.Num; }
// A new check needs as many of these as its queue has nodes, so it can fail here while message
// checkers are still free.
int ClusFreeNodeCheckers() { return Clus().NodeCheckers.Free.Num; }
