// Named events: auto-reset or manual-reset, waited on across processes.
//
// The state is one futex word in the shared object, so no lock is ever held
// that a killed process could leave behind. Setting a manual-reset event
// releases every waiter and it stays set until reset; setting an auto-reset
// event releases at most one waiter, and the released wait resets it.
//
// A wait first looks at the word for a few microseconds (a set that follows
// closely is taken without a sleep; how long, the thread learns from its
// last waits), then sleeps. Sleepers count themselves
// beside the word, so a set that finds the event
// already set, or nobody asleep, makes no system call at all. A waiter killed
// while asleep leaves the count high: later sets then make a needless call,
// nothing worse.
//
// An event set keeps its members in one object, one record each in member
// order, named after the set's base name: one descriptor and one mapping per
// process however many members it has. A member is still known by its own
// name to a poll watcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ipc_status.h"
#include "platform/named_object.h"
#include "platform/object_records.h"

namespace platform {

enum class EventReset { kAuto, kManual };

// The wake-up of an event's sleepers that a set left to its caller: made on
// any thread of the process while the event stays open. The event is set
// already, so a waiter that looks meanwhile takes it without sleeping.
class PendingWake {
public:
    // False when the system call failed.
    bool Make() const;

private:
    friend class NamedEvent;
    std::uint32_t* word_ = nullptr;
    int count_ = 0;
};

class NamedEvent {
public:
    // Creates an unsignalled event, or, when a live event of that name
    // exists, opens it and initialises it again (unsignalled, with this reset
    // kind). kBadArgument, kMapFailed; kFailed also when the live object is
    // not an event of this layer.
    static IpcStatus Create(std::string_view name, EventReset reset, NamedEvent* out);

    // Opens a live event. kNotFound when absent; kFailed also when the object
    // is not an event of this layer; kBadArgument, kMapFailed.
    static IpcStatus Open(std::string_view name, NamedEvent* out);

    // The auto-reset event set over baseName with members.size() members,
    // created unsignalled, or, when it is live with that many members,
    // initialised again; the members are filled in. kBadArgument for no
    // member or a base name that does not map; kFailed also when a live
    // object of the name is no such set.
    static IpcStatus CreateSet(std::string_view baseName, std::span<NamedEvent> members);
    // Opens the first members.size() members of a live set. kNotFound when
    // absent; kFailed when the object is no event set of that many members.
    static IpcStatus OpenSet(std::string_view baseName, std::span<NamedEvent> members);
    // Opens member k of a live set.
    static IpcStatus OpenSetMember(std::string_view baseName, int member, NamedEvent* out);

    // kOk, or kFailed on a closed handle or a failed wake-up.
    IpcStatus Set();
    // Sets the event as Set does, but when a sleeper must be woken, puts
    // its wake-up into *later (and returns true) instead of making it. A
    // poll watcher is still rung at once.
    bool Set(IpcStatus* status, PendingWake* later);
    IpcStatus Reset();

    // Waits without limit until the event is set.
    WaitResult Wait();
    // Waits at most timeout; a timeout of 0 only looks (a poll).
    WaitResult WaitFor(std::chrono::milliseconds timeout);

    void Close() { object_.Close(); }
    bool valid() const { return object_.valid(); }

private:
    friend class EventWatch;
    EventRecord* record() const { return reinterpret_cast<EventRecord*>(object_.data() + offset_); }
    WaitResult WaitUntil(const struct timespec* deadline);
    static IpcStatus OpenMembers(std::string_view baseName, std::size_t first, std::span<NamedEvent> members);

    ObjectHandle object_;
    std::size_t offset_ = 0;    // of this event's record in the object
    std::string watchAddress_;  // where a set finds a poll watcher; empty: none can exist
};

// Waiting for an event in poll(2), beside other descriptors. A watcher binds
// a datagram socket whose name is derived from the event's object name; a
// set that finds the watcher asleep sends it one byte, so the descriptor
// turns readable. One watcher per event (the second Start fails).
//
// Use: if (watch.BeginSleep()) { poll(..watch.fd()..); } watch.EndSleep();
class EventWatch {
public:
    EventWatch() = default;
    EventWatch(EventWatch&& other) noexcept;
    EventWatch& operator=(EventWatch&& other) noexcept;
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;
    ~EventWatch();

    // Watches an open event; the event must outlive the watch. kFailed when
    // the socket cannot be made or another watcher holds the name.
    static IpcStatus Start(NamedEvent& event, EventWatch* out);

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Looks for a set for a few microseconds without sleeping; true when
    // one came (it is taken).
    bool Spin();
    // Announces a sleep. False when the event is set already (it is taken,
    // as a wait would): the caller must not sleep.
    bool BeginSleep();
    // Sleeps on the event itself, at most limit (negative: without limit),
    // as a waiter rather than a watcher: no ring and no socket to empty.
    // For a watcher that has no other descriptor to poll meanwhile; true
    // when the event was set (it is taken).
    bool SleepFor(std::chrono::milliseconds limit);
    // Ends the sleep and, when the poll found the descriptor readable
    // (rung), empties the socket; true when the event was set meanwhile (it
    // is taken).
    bool EndSleep(bool rung = true);

private:
    NamedEvent* event_ = nullptr;
    int fd_ = -1;
};

}  // namespace platform
