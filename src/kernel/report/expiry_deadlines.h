// The messages of the node's queues that can expire, in deadline order, so
// that the timer looks only at those whose deadline has come rather than at
// every queued message. A message's deadline is BegTime + Expire (see
// ExpiryDeadline); it moves only later (the block time-out a sender adds), so
// an entry is checked against its descriptor when it comes due, and entries
// of messages that left meanwhile are dropped then.
//
// The kernel notes its own stores. The broker stores into receive queues in
// its own process: a queue whose store stamp moved past the kernel's last
// store is looked over once, as every queue is at the first tick (after the
// reload).
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "kernel/rcvq/rcvq_files.h"
#include "node/msgdes.h"

struct ExpirySlot {
    QueSide side;
    int queue;
    int des;
    auto operator<=>(const ExpirySlot&) const = default;
};

// Who was in a slot when it was tracked.
struct ExpiryEntry {
    std::int32_t deadline;
    std::int32_t begTime;
    std::int32_t begSeq;
    ZORMSG_ID msgId;
    // Whether des is still the message this entry was made for.
    bool Names(const MsgDes& des) const;
};

// A queue's store second and count (LastStoreSec, StoreCount).
struct StoreStamp {
    std::int32_t sec;
    std::int32_t count;
    bool operator==(const StoreStamp&) const = default;
};

class ExpiryDeadlines {
public:
    // Tracks the message in slot (one with a life), replacing whatever the
    // slot held; forgets the slot for a message without one.
    void Track(ExpirySlot slot, const MsgDes& des);
    // Whether slot is tracked for this very message.
    bool Tracks(ExpirySlot slot, const MsgDes& des) const;
    // Takes out the entries of one side's queues due at now, in deadline
    // order.
    std::vector<std::pair<ExpirySlot, ExpiryEntry>> TakeDue(QueSide side, std::int32_t now);
    // Whether TakeDue would take anything.
    bool AnyDue(QueSide side, std::int32_t now) const;
    std::size_t size() const { return slots_.size(); }

    // Receive-queue stores. The kernel stored the message in slot into a
    // queue whose stamp was `before`: when that is the stamp the kernel saw
    // last, nobody else stored in between.
    void NoteKernelStore(ExpirySlot slot, const MsgDes& des, StoreStamp before);
    // Whether a queue now at stamp `now` must be looked over (first look, or
    // someone else stored); the look is then taken as done.
    bool TakeLookOver(int rcvQIdx, StoreStamp now);

    void Clear();

private:
    void Forget(ExpirySlot slot);

    std::map<ExpirySlot, ExpiryEntry> slots_;
    std::set<std::pair<std::int32_t, ExpirySlot>> order_;
    // Per receive queue: the stamp after the kernel's last accounted store,
    // and whether it has been looked over since the start.
    std::vector<StoreStamp> seen_;
    std::vector<bool> lookedOver_;
};

// The kernel process's deadlines.
ExpiryDeadlines& Deadlines();

// The kernel stored a message: into a receive queue whose store stamp was
// lastSec/count before (the receive-queue operations' MsgStored hook), or
// into a send queue.
void NoteRcvMsgStored(int rcvQIdx, int desIdx, std::int32_t lastSec, std::int32_t count);
void NoteSndMsgStored(int sndQIdx, int desIdx, const MsgDes& des);
