// On-demand lines: one pass of the rules over every DYCON and DIAL up node.
#include "monitor/moni_dycon.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/records/lines_records.h"
#include "monitor/dialer.h"
#include "monitor/moni_loop.h"
#include "monitor/moni_trace.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// A name may fill its field with no terminating null, so the length is bounded by N. The view
// points into the record and copies nothing.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

bool IsOnDemand(char lineType) { return lineType == kLineTypeDycon || lineType == kLineTypeDial; }

// A negative node count is taken as 0, because converting it to size_t would give a huge span.
std::span<ANP> AnpRows() {
    const KrnlShmView& krnl = View().Krnl;
    if (krnl.Head == nullptr || krnl.ANP == nullptr) return {};
    return {reinterpret_cast<ANP*>(krnl.ANP), static_cast<size_t>(std::max(krnl.Head->AdjNodeNum, 0))};
}

// The up node's ANP row (1..UpNodeNum) named by a queue's destination; -1
// for the node itself, a down node or an unknown name.
int UpNodeRow(std::string_view name, std::span<const ANP> rows, int upNodes) {
    if (name.empty()) return -1;
    for (int r = 1; r <= upNodes && static_cast<size_t>(r) < rows.size(); ++r) {
        if (FieldText(rows[static_cast<size_t>(r)].name) == name) {
            if (DbgHere())
                WriteDbgLog(1, kDbgDyCon, "GetANPLoc [%.*s] find ANP index=%d.", static_cast<int>(name.size()),
                            name.data(), r);
            return r;
        }
    }
    return -1;
}

// For every up node, whether one of the send queues leading to it holds a
// message. Read under SEM member 3; false when it cannot be taken.
bool WaitingByRow(std::vector<bool>& waiting) {
    const MsgShmView& msg = View().Msg;
    const KrnlShmView& krnl = View().Krnl;
    const std::span<const ANP> rows = AnpRows();
    // With the queue tables absent the pass still succeeds, and no row is marked as waiting.
    const int queues = msg.Head == nullptr || msg.SndQ == nullptr || msg.SendQueue == nullptr ? 0 : msg.Head->SndQueNum;
    SemHold lock(kSemSndQue);
    if (!lock.held()) {
        ErrHere(1);
        WriteSysLog("DyConMoni: Zor_SemP error, semid=%d, offset=%d.", lock.set(), kSemSndQue);
        return false;
    }
    for (int q = 0; q < queues; ++q) {
        const int row = UpNodeRow(FieldText(msg.SendQueue[q].QueDestNode), rows, krnl.Head->UpNodeNum);
        // One message in any queue is enough; further queues to the same node change nothing.
        if (row > 0 && msg.SndQ[q].MsgNum >= 1) waiting[static_cast<size_t>(row)] = true;
    }
    return true;
}

// The kernel writes the byte only from 2 to 3 and the monitor never from 2,
// so a changed byte means the round saw it before the kernel's write.
void StoreTag(ANP& anp, std::uint8_t seen, std::uint8_t next) {
    // If the member cannot be taken or the byte has changed, nothing is stored, and the next round
    // decides again from the current value.
    SemHold lock(kSemSndQue);
    if (!lock.held()) return;
    if (std::atomic_ref<std::uint8_t>(anp.tag).compare_exchange_strong(seen, next) && DbgHere())
        WriteDbgLog(1, kDbgDyCon, "DyConMoni [%s] tag %d -> %d", anp.name, seen, next);
}

}  // namespace

// Grows the table on demand, with 0 for new rows. The reference is good only until a call with a
// higher row, which may move the storage.
int& DyConState::Idle(int row) {
    if (static_cast<size_t>(row) >= idle_.size()) idle_.resize(static_cast<size_t>(row) + 1, 0);
    return idle_[static_cast<size_t>(row)];
}

// The reading counterpart of Idle: an unknown row gives 0 and the table does not grow.
int DyConState::IdleLeft(int row) const {
    return row >= 0 && static_cast<size_t>(row) < idle_.size() ? idle_[static_cast<size_t>(row)] : 0;
}

// Returns the tag the line should have next without storing it; DyConMoni does that through
// StoreTag. Dialling and hanging up happen inside the step itself.
std::uint8_t DyConState::Step(const DyConNode& node, std::uint8_t tag) {
    return node.waiting ? StepWaiting(node, tag) : StepIdle(node, tag);
}

std::uint8_t DyConState::StepIdle(const DyConNode& node, std::uint8_t tag) {
    const bool dialled = node.lineType == kLineTypeDial && node.row == dialled_;
    if (tag == kAnpTagKeep) {
        // With 20 seconds left and rounds of 10, two rounds count down to 0 and the third asks for
        // the close. A row not seen before starts at 0, so a kept line is asked to close on its
        // first idle round.
        int& idle = Idle(node.row);
        if (idle > 0) {
            idle -= kMoniRoundSeconds;
            return tag;
        }
        return kAnpTagCloseAsked;
    }
    if (tag == kAnpTagClosed) {
        // The dial is hung up only after the tag says the line is closed, not when the close is
        // asked for.
        if (dialled) {
            dialhangup(node.entry);
            Forget();
        }
        return kAnpTagIdle;
    }
    if (tag == kAnpTagIdle && dialled) FollowUnrequestedDial(node);
    return tag;
}

// A dial whose messages left before the line was asked for: it is never
// asked for now, so it is ended here, or it would be held for ever.
void DyConState::FollowUnrequestedDial(const DyConNode& node) {
    const int status = dialstatus(node.entry);
    if (status == kDialEnded) {
        Forget();
    } else if (status == kDialConnecting) {
        // The same budget StepWaiting counts down, so the connection limit keeps running when the
        // messages disappear in the middle of a dial.
        connectLeft_ -= kMoniRoundSeconds;
        if (connectLeft_ <= 0) Drop(node, "not connected in time");
    } else if (Idle(node.row) > 0) {
        Idle(node.row) -= kMoniRoundSeconds;
    } else {
        Drop(node, "idle");
    }
}

void DyConState::Drop(const DyConNode& node, const char* why) {
    LogHere('W', 1);
    WriteSysLog("DyConMoni: [%.*s] %s, hang up", static_cast<int>(node.entry.size()), node.entry.data(), why);
    // DialDrop is used because dialhangup leaves a connection that is still connecting alone. Its
    // result does not matter here: Forget follows either way.
    DialDrop(node.entry);
    Forget();
}

std::uint8_t DyConState::StepWaiting(const DyConNode& node, std::uint8_t tag) {
    if (node.lineType == kLineTypeDial) {
        // A negative dialled_ means no dial is held. Only one row can hold it, so other DIAL nodes
        // with messages keep their tag and try again in later rounds.
        if (dialled_ < 0) {
            std::string why;
            const int result = DialStart(node.entry, node.user, node.password, &why);
            if (result != 0) {
                ErrHere(1);
                WriteSysLog("DyConMoni: Start_Process[%d][%.*s]", result, static_cast<int>(node.entry.size()),
                            node.entry.data());
                if (!why.empty()) WriteSysLog("DyConMoni: %s", why.c_str());
                // dialled_ is still negative, so a failed start is simply tried again in the next
                // round that finds messages.
                return tag;
            }
            dialled_ = node.row;
            connectLeft_ = kDialConnectLimitSeconds;
            // Set already at the start of the dial: if the messages leave before the line is asked
            // for, FollowUnrequestedDial counts down from this value.
            Idle(node.row) = kDyConIdleSeconds;
            // The tag stays as it is while the dial is under way; the line is asked for in a later
            // round.
            return tag;
        }
        if (dialled_ != node.row) return tag;
        const int status = dialstatus(node.entry);
        if (status == kDialEnded) {
            Forget();
            return tag;
        }
        if (status == kDialConnecting) {
            connectLeft_ -= kMoniRoundSeconds;
            if (connectLeft_ <= 0) Drop(node, "not connected in time");
            return tag;
        }
    }
    // Each waiting round that gets this far refills the idle time, so the countdown starts from
    // the last round that saw a message.
    Idle(node.row) = kDyConIdleSeconds;
    // A line in kAnpTagCloseAsked is left so even with messages waiting, since the monitor must
    // not write over that state. Once it is closed, the next waiting round turns it back to
    // kAnpTagKeep.
    return tag == kAnpTagIdle || tag == kAnpTagClosed ? kAnpTagKeep : tag;
}

DyConState& MoniDyConState() {
    // Lives as long as the process, because the held dial and the countdowns must carry over from
    // one pass to the next.
    static DyConState state;
    return state;
}

void DyConMoni() {
    const KrnlShmView& krnl = View().Krnl;
    if (krnl.Head == nullptr || krnl.UpNode == nullptr || krnl.Head->UpNodeNum < 1) return;
    const std::span<ANP> rows = AnpRows();
    // Row 0 is not an up node, hence the minus one. Without rows this gives -1, so the table below
    // is empty and the loop does not run.
    const int upNodes = std::min(krnl.Head->UpNodeNum, static_cast<int>(rows.size()) - 1);
    std::vector<bool> waiting;
    try {
        waiting.assign(static_cast<size_t>(upNodes) + 1, false);
    } catch (const std::bad_alloc&) {
        ErrHere(1);
        WriteSysLog("DyConMoni: malloc error");
        return;
    }
    // The round is skipped entirely: taking unread queues for empty ones would run down the idle
    // time of busy lines.
    if (!WaitingByRow(waiting)) return;

    DyConState& state = MoniDyConState();
    for (int r = 1; r <= upNodes; ++r) {
        // UpNode counts from 0 and the ANP rows from 1, so row 1 belongs to UpNode[0].
        const UpNodeRecord& up = krnl.UpNode[r - 1];
        if (!IsOnDemand(up.LineType)) continue;
        DyConNode node;
        node.row = r;
        node.lineType = up.LineType;
        node.waiting = waiting[static_cast<size_t>(r)];
        node.entry = FieldText(rows[static_cast<size_t>(r)].name);
        node.user = FieldText(up.UserName);
        node.password = FieldText(up.PassWord);
        ANP& anp = rows[static_cast<size_t>(r)];
        // Read without the semaphore, because Step may wait seconds for the dialer and must not
        // hold the send queues meanwhile. StoreTag therefore compares against this value before
        // writing.
        const std::uint8_t tag = std::atomic_ref<std::uint8_t>(anp.tag).load();
        const std::uint8_t next = state.Step(node, tag);
        if (next != tag) StoreTag(anp, tag, next);
    }
}
