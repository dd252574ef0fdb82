#include "platform/named_event.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/adaptive_spin.h"
#include "platform/object_names.h"

namespace platform {
namespace {

using Word = std::atomic_ref<uint32_t>;
static_assert(Word::is_always_lock_free);

constexpr uint32_t kSet = 1;
constexpr uint32_t kUnset = 0;

// The word lives in a shared mapping, so the futex calls are not private:
// the kernel keys them by file and offset, whatever address each process
// mapped the event at.
long FutexWaitUntil(uint32_t* word, uint32_t expected, const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so
    // spurious wake-ups do not stretch the wait.
    return syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

long FutexWake(uint32_t* word, int count) {
    return syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// An auto-reset wait takes the event by turning the word from set to unset;
// of several waiters woken or arriving at once only one can do that.
bool Take(EventRecord* record) {
    if (Word(record->manualReset).load(std::memory_order_relaxed) != 0) {
        return Word(record->state).load(std::memory_order_acquire) == kSet;
    }
    uint32_t expected = kSet;
    return Word(record->state).compare_exchange_strong(expected, kUnset, std::memory_order_acq_rel);
}

// A set that comes soon is taken without sleeping: a request and its answer
// often follow each other that closely, and a sleep and its wake-up cost far
// more than the spin. How long "soon" is, each thread learns from its waits.
bool SpinTake(EventRecord* record) {
    return AdaptiveSpin::OfThread().Spin(
        [record] { return Word(record->state).load(std::memory_order_relaxed) == kSet && Take(record); });
}

timespec DeadlineAfter(std::chrono::milliseconds timeout) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = timeout.count();
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void Initialise(EventRecord* record, EventReset reset) {
    Word(record->manualReset).store(reset == EventReset::kManual ? 1 : 0, std::memory_order_relaxed);
    Word(record->state).store(kUnset, std::memory_order_release);
    Word(record->magic).store(kEventMagic, std::memory_order_release);
}

// Counts a sleeper in for its life. The count is raised before the state is
// looked at, and a set stores the state before it reads the count (both
// sequentially consistent): either the sleeper sees the set or the setter
// sees the sleeper.
class Sleeper {
public:
    explicit Sleeper(EventRecord* record) : record_(record) {
        Word(record_->waiters).fetch_add(1, std::memory_order_seq_cst);
    }
    ~Sleeper() { Word(record_->waiters).fetch_sub(1, std::memory_order_seq_cst); }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

private:
    EventRecord* record_;
};

// An abstract socket name (no file, gone with its holder) from a hash of the
// event's POSIX name, which carries the namespace: sun_path is too short for
// the name itself. A clash of two hashes only costs a needless wake-up or
// leaves a second watcher unable to start.
std::string WatchAddress(std::string_view name) {
    const auto posix = PosixObjectName(name);
    if (!posix) return {};
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : *posix) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "zorwake/%016llx", static_cast<unsigned long long>(hash));
    return std::string(1, '\0') + text;
}

socklen_t ToSockaddr(const std::string& address, sockaddr_un& out) {
    std::memset(&out, 0, sizeof out);
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path, address.data(), address.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
}

// One unbound socket per process sends every ring.
int RingSocket() {
    static const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd;
}

// A full socket or a watcher gone is no failure: a full socket wakes its
// watcher anyway, and a watcher that is gone sleeps nowhere.
bool Ring(const std::string& address) {
    if (address.empty()) return true;
    const int fd = RingSocket();
    if (fd < 0) return false;
    sockaddr_un to{};
    const socklen_t length = ToSockaddr(address, to);
    const char byte = 1;
    if (sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length) == 1)
        return true;
    return errno == EAGAIN || errno == ECONNREFUSED || errno == ENOENT;
}

}  // namespace

IpcStatus NamedEvent::Create(std::string_view name, EventReset reset, NamedEvent* out) {
    const IpcStatus status = ObjectHandle::Create(
        name, sizeof(EventRecord), IfLive::kReuse,
        [reset](std::span<std::byte> memory, bool fresh) {
            auto* record = reinterpret_cast<EventRecord*>(memory.data());
            if (!fresh && Word(record->magic).load(std::memory_order_acquire) != kEventMagic) {
                return false;
            }
            // The sleepers' count stays: they still sleep on the word.
            Initialise(record, reset);
            return true;
        },
        &out->object_);
    if (status == IpcStatus::kOk) out->watchAddress_ = WatchAddress(name);
    return status;
}

IpcStatus NamedEvent::CreateSet(std::string_view baseName, std::span<NamedEvent> members) {
    const auto setName = EventSetName(baseName);
    if (members.empty() || !setName || !EventMemberName(baseName, static_cast<int>(members.size()) - 1))
        return IpcStatus::kBadArgument;
    ObjectHandle set;
    const IpcStatus status = ObjectHandle::Create(
        *setName, members.size() * sizeof(EventRecord), IfLive::kReuse,
        [](std::span<std::byte> memory, bool fresh) {
            auto* records = reinterpret_cast<EventRecord*>(memory.data());
            const std::size_t count = memory.size() / sizeof(EventRecord);
            for (std::size_t k = 0; k < count; ++k)
                if (!fresh && Word(records[k].magic).load(std::memory_order_acquire) != kEventMagic) return false;
            // The sleepers' counts stay: they still sleep on the words.
            for (std::size_t k = 0; k < count; ++k) Initialise(&records[k], EventReset::kAuto);
            return true;
        },
        &set);
    if (status != IpcStatus::kOk) return status;
    for (std::size_t k = 0; k < members.size(); ++k) {
        members[k].object_ = k + 1 < members.size() ? set.Share() : std::move(set);
        members[k].offset_ = k * sizeof(EventRecord);
        members[k].watchAddress_ = WatchAddress(*EventMemberName(baseName, static_cast<int>(k)));
    }
    return IpcStatus::kOk;
}

IpcStatus NamedEvent::OpenSet(std::string_view baseName, std::span<NamedEvent> members) {
    return OpenMembers(baseName, 0, members);
}

IpcStatus NamedEvent::OpenSetMember(std::string_view baseName, int member, NamedEvent* out) {
    if (member < 0) return IpcStatus::kBadArgument;
    NamedEvent opened;
    const IpcStatus status = OpenMembers(baseName, static_cast<std::size_t>(member), std::span(&opened, 1));
    if (status == IpcStatus::kOk) *out = std::move(opened);
    return status;
}

// Members first .. first + members.size() - 1 of a live set.
IpcStatus NamedEvent::OpenMembers(std::string_view baseName, std::size_t first, std::span<NamedEvent> members) {
    const auto setName = EventSetName(baseName);
    const std::size_t end = first + members.size();
    if (members.empty() || !setName || !EventMemberName(baseName, static_cast<int>(end) - 1))
        return IpcStatus::kBadArgument;
    ObjectHandle set;
    const IpcStatus status = ObjectHandle::Open(*setName, true, &set);
    if (status != IpcStatus::kOk) return status;
    if (set.size() % sizeof(EventRecord) != 0 || set.size() < end * sizeof(EventRecord)) return IpcStatus::kFailed;
    const auto* records = reinterpret_cast<EventRecord*>(set.data());
    for (std::size_t k = first; k < end; ++k)
        if (Word(const_cast<EventRecord&>(records[k]).magic).load(std::memory_order_acquire) != kEventMagic)
            return IpcStatus::kFailed;
    for (std::size_t k = first; k < end; ++k) {
        NamedEvent& view = members[k - first];
        view.object_ = k + 1 < end ? set.Share() : std::move(set);
        view.offset_ = k * sizeof(EventRecord);
        view.watchAddress_ = WatchAddress(*EventMemberName(baseName, static_cast<int>(k)));
    }
    return IpcStatus::kOk;
}

IpcStatus NamedEvent::Open(std::string_view name, NamedEvent* out) {
    NamedEvent opened;
    IpcStatus status = ObjectHandle::Open(name, true, &opened.object_);
    if (status != IpcStatus::kOk) return status;
    if (opened.object_.size() != sizeof(EventRecord) ||
        Word(opened.record()->magic).load(std::memory_order_acquire) != kEventMagic) {
        return IpcStatus::kFailed;
    }
    opened.watchAddress_ = WatchAddress(name);
    *out = std::move(opened);
    return IpcStatus::kOk;
}

IpcStatus NamedEvent::Set() {
    IpcStatus status = IpcStatus::kOk;
    PendingWake wake;
    if (Set(&status, &wake) && !wake.Make()) status = IpcStatus::kFailed;
    return status;
}

bool NamedEvent::Set(IpcStatus* status, PendingWake* later) {
    *status = IpcStatus::kOk;
    if (!valid()) {
        *status = IpcStatus::kFailed;
        return false;
    }
    EventRecord* event = record();
    // Already set: whoever sleeps was woken by the set that set it, and an
    // auto-reset event releases one waiter however often it is set.
    if (Word(event->state).exchange(kSet, std::memory_order_seq_cst) == kSet) return false;
    const uint32_t waiters = Word(event->waiters).load(std::memory_order_seq_cst);
    if (waiters >= kEventWatcherUnit && !Ring(watchAddress_)) *status = IpcStatus::kFailed;
    if (waiters % kEventWatcherUnit == 0) return false;
    const bool manual = Word(event->manualReset).load(std::memory_order_relaxed) != 0;
    later->word_ = &event->state;
    later->count_ = manual ? INT_MAX : 1;
    return true;
}

bool PendingWake::Make() const { return word_ == nullptr || FutexWake(word_, count_) >= 0; }

IpcStatus NamedEvent::Reset() {
    if (!valid()) return IpcStatus::kFailed;
    Word(record()->state).store(kUnset, std::memory_order_release);
    return IpcStatus::kOk;
}

WaitResult NamedEvent::Wait() {
    if (valid() && SpinTake(record())) return WaitResult::kSignalled;
    return WaitUntil(nullptr);
}

WaitResult NamedEvent::WaitFor(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    if (timeout.count() > 0 && valid() && SpinTake(record())) return WaitResult::kSignalled;
    const timespec deadline = DeadlineAfter(timeout);
    return WaitUntil(&deadline);
}

WaitResult NamedEvent::WaitUntil(const timespec* deadline) {
    if (!valid()) return WaitResult::kFailed;
    EventRecord* event = record();
    if (Take(event)) return WaitResult::kSignalled;
    const Sleeper sleeper(event);
    for (;;) {
        if (Take(event)) return WaitResult::kSignalled;
        if (FutexWaitUntil(&event->state, kUnset, deadline) == 0) continue;
        switch (errno) {
            case EAGAIN:  // the word changed before we slept
            case EINTR:
                continue;
            case ETIMEDOUT:
                // A set that raced the deadline still counts.
                return Take(event) ? WaitResult::kSignalled : WaitResult::kTimedOut;
            default:
                return WaitResult::kFailed;
        }
    }
}

EventWatch::EventWatch(EventWatch&& other) noexcept
    : event_(std::exchange(other.event_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

EventWatch& EventWatch::operator=(EventWatch&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        event_ = std::exchange(other.event_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

EventWatch::~EventWatch() {
    if (fd_ >= 0) close(fd_);
}

IpcStatus EventWatch::Start(NamedEvent& event, EventWatch* out) {
    if (!event.valid() || event.watchAddress_.empty()) return IpcStatus::kFailed;
    EventWatch watch;
    watch.fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (watch.fd_ < 0) return IpcStatus::kFailed;
    sockaddr_un address{};
    const socklen_t length = ToSockaddr(event.watchAddress_, address);
    if (bind(watch.fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) return IpcStatus::kFailed;
    watch.event_ = &event;
    *out = std::move(watch);
    return IpcStatus::kOk;
}

bool EventWatch::Spin() { return SpinTake(event_->record()); }

bool EventWatch::BeginSleep() {
    EventRecord* event = event_->record();
    Word(event->waiters).fetch_add(kEventWatcherUnit, std::memory_order_seq_cst);
    if (!Take(event)) return true;
    Word(event->waiters).fetch_sub(kEventWatcherUnit, std::memory_order_seq_cst);
    return false;
}

bool EventWatch::SleepFor(std::chrono::milliseconds limit) {
    if (limit.count() < 0) return event_->WaitUntil(nullptr) == WaitResult::kSignalled;
    const timespec deadline = DeadlineAfter(limit);
    return event_->WaitUntil(&deadline) == WaitResult::kSignalled;
}

bool EventWatch::EndSleep(bool rung) {
    EventRecord* event = event_->record();
    Word(event->waiters).fetch_sub(kEventWatcherUnit, std::memory_order_seq_cst);
    // The rings of several setters come in one call; a ring that arrives
    // after this only ends the next sleep early, which finds nothing set.
    constexpr unsigned kRingsPerCall = 16;
    char bytes[kRingsPerCall];
    iovec pieces[kRingsPerCall];
    mmsghdr rings[kRingsPerCall];
    for (unsigned k = 0; k < kRingsPerCall; ++k) {
        pieces[k] = {&bytes[k], 1};
        rings[k] = {};
        rings[k].msg_hdr.msg_iov = &pieces[k];
        rings[k].msg_hdr.msg_iovlen = 1;
    }
    while (rung && recvmmsg(fd_, rings, kRingsPerCall, MSG_DONTWAIT, nullptr) == static_cast<int>(kRingsPerCall)) {
    }
    return Take(event);
}

}  // namespace platform
