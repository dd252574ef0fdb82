/*
 * Keeps the expiring messages in two containers that must change together: slots_ finds an entry
 * by its slot, and order_ sorts the same slots by deadline. Stores add entries through Track, or
 * through NoteKernelStore for receive queues, which also follows the queue's store stamp. On a
 * tick the monitor asks TakeLookOver whether a receive queue holds stores not yet noted, then
 * removes the due entries with TakeDue. An entry is a snapshot, so the caller checks it with Names
 * before acting on the slot.
 */
#include "kernel/report/expiry_deadlines.h"

#include "kernel/rcvq/rcvq_queue.h"

// A descriptor slot is reused, so its index alone proves nothing: the store time, sequence and
// message id must match too.
bool ExpiryEntry::Names(const MsgDes& des) const {
    return des.Status != kMsgFree && des.BegTime == begTime && des.BegSeq == begSeq && des.MsgId.time == msgId.time &&
           des.MsgId.id == msgId.id && des.MsgId.rgsLoc == msgId.rgsLoc;
}

void ExpiryDeadlines::Forget(ExpirySlot slot) {
    const auto at = slots_.find(slot);
    if (at == slots_.end()) return;
    // The key uses the deadline saved in the entry, since the descriptor's own may have moved
    // since.
    order_.erase({at->second.deadline, slot});
    slots_.erase(at);
}

void ExpiryDeadlines::Track(ExpirySlot slot, const MsgDes& des) {
    Forget(slot);
    if (des.Expire < 0) return;
    const ExpiryEntry entry{ExpiryDeadline(des.Expire, des.BegTime), des.BegTime, des.BegSeq, des.MsgId};
    slots_.emplace(slot, entry);
    order_.emplace(entry.deadline, slot);
}

bool ExpiryDeadlines::Tracks(ExpirySlot slot, const MsgDes& des) const {
    const auto at = slots_.find(slot);
    return at != slots_.end() && at->second.Names(des);
}

std::vector<std::pair<ExpirySlot, ExpiryEntry>> ExpiryDeadlines::TakeDue(QueSide side, std::int32_t now) {
    std::vector<std::pair<ExpirySlot, ExpiryEntry>> due;
    for (auto it = order_.begin(); it != order_.end() && it->first <= now;) {
        const ExpirySlot slot = it->second;
        if (slot.side != side) {
            ++it;
            continue;
        }
        // The slot was copied above because this erase destroys the element. The lookup that
        // follows relies on both containers holding the same slots.
        it = order_.erase(it);
        const auto at = slots_.find(slot);
        due.emplace_back(slot, at->second);
        slots_.erase(at);
    }
    return due;
}

bool ExpiryDeadlines::AnyDue(QueSide side, std::int32_t now) const {
    for (auto it = order_.begin(); it != order_.end() && it->first <= now; ++it)
        if (it->second.side == side) return true;
    return false;
}

// If the kernel last saw stamp (100, 3) and `before` equals it, a message stored as second 100,
// sequence 3 moves the seen stamp to (100, 4).
void ExpiryDeadlines::NoteKernelStore(ExpirySlot slot, const MsgDes& des, StoreStamp before) {
    Track(slot, des);
    const auto q = static_cast<std::size_t>(slot.queue);
    if (q >= seen_.size()) {
        seen_.resize(q + 1, StoreStamp{0, 0});
        lookedOver_.resize(q + 1, false);
    }
    // Another store in between leaves the stamps apart: the queue is looked
    // over at the next tick.
    if (seen_[q] == before) seen_[q] = StoreStamp{des.BegTime, des.BegSeq + 1};
}

bool ExpiryDeadlines::TakeLookOver(int rcvQIdx, StoreStamp now) {
    const auto q = static_cast<std::size_t>(rcvQIdx);
    if (q >= seen_.size()) {
        seen_.resize(q + 1, StoreStamp{0, 0});
        lookedOver_.resize(q + 1, false);
    }
    // A mismatch in either direction counts, as does a first look. Recording the stamp makes an
    // unchanged queue answer false next time.
    const bool due = !lookedOver_[q] || !(seen_[q] == now);
    lookedOver_[q] = true;
    seen_[q] = now;
    return due;
}

void ExpiryDeadlines::Clear() {
    slots_.clear();
    order_.clear();
    seen_.clear();
    lookedOver_.clear();
}

ExpiryDeadlines& Deadlines() {
    static ExpiryDeadlines deadlines;
    return deadlines;
}

void NoteRcvMsgStored(int rcvQIdx, int desIdx, std::int32_t lastSec, std::int32_t count) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return;
    Deadlines().NoteKernelStore({QueSide::Rcv, rcvQIdx, desIdx}, q.des[desIdx], {lastSec, count});
}

void NoteSndMsgStored(int sndQIdx, int desIdx, const MsgDes& des) { Deadlines().Track({QueSide::Snd, sndQIdx, desIdx}, des); }
