/*
 * Fetches files piece by piece on one worker thread, started with the first reader and shared by
 * them all. The constructor hands a State to the hub; the worker picks a reader that is due, reads
 * one piece with the mutex released, and queues it under the mutex for Take to copy out. Because
 * Take or the destructor may run during that read, the worker compares ended and generation
 * afterwards before it keeps the piece.
 */
#include "kernel/sndq/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Goes on after a short pread or an interrupted one. An error ends the loop like the end of the
// file does, so the result is a count and never -1.
ssize_t ReadUpTo(int fd, std::span<char> out, std::int64_t at) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

namespace {

struct Piece {
    std::int64_t at = 0;
    std::vector<char> bytes;
    std::int64_t End() const { return at + static_cast<std::int64_t>(bytes.size()); }
};

}  // namespace

// Guarded by the hub's mutex, but for fd and size, which never change.
struct FileReadAhead::State {
    int fd = -1;
    std::int64_t size = 0;
    std::size_t pieceSize = 0;
    std::deque<Piece> ready;          // in file order, next to each other
    std::int64_t next = 0;            // where the next piece starts
    std::uint64_t generation = 0;     // a restart drops the piece being read
    bool reading = false;
    bool failed = false;              // the loop reads the rest itself
    bool ended = false;
    std::vector<std::vector<char>> spare;

    ~State() {
        if (fd >= 0) close(fd);
    }

    // With one piece in flight at most, pieces arrive in file order and ready stays without gaps.
    bool Due() const { return !ended && !failed && !reading && next < size && ready.size() < kDepth; }

    void Recycle(std::vector<char> bytes) {
        if (spare.size() < kDepth) spare.push_back(std::move(bytes));
    }

    // A piece that reaches past at stays: with a piece over 0 to 131072, at 131071 keeps it and at
    // 131072 drops it.
    void DropReadyBefore(std::int64_t at) {
        while (!ready.empty() && ready.front().End() <= at) {
            Recycle(std::move(ready.front().bytes));
            ready.pop_front();
        }
    }

    // No piece ends beyond size, so size + 1 empties the whole queue.
    void RestartAt(std::int64_t at) {
        DropReadyBefore(size + 1);
        next = at;
        ++generation;
    }
};

struct FileReadAhead::Hub {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::vector<std::shared_ptr<State>> readers;
    std::size_t turn = 0;
    std::jthread worker;

    ~Hub() {
        if (!worker.joinable()) return;
        worker.request_stop();
        wake.notify_all();
        worker.join();
    }

    void Add(std::shared_ptr<State> state) {
        {
            const std::lock_guard lock(mutex);
            readers.push_back(std::move(state));
            // Started under the mutex, so there is one worker; it waits in Run until Add lets go
            // of the lock.
            if (!worker.joinable()) worker = std::jthread([this](std::stop_token stop) { Run(stop); });
        }
        wake.notify_one();
    }

    // A read in flight still holds its own reference to the State, so the descriptor is closed
    // only after that read is over.
    void Remove(const std::shared_ptr<State>& state) {
        const std::lock_guard lock(mutex);
        state->ended = true;
        std::erase(readers, state);
    }

    // The readers take turns, one piece each.
    std::shared_ptr<State> NextDue() {
        for (std::size_t k = 0; k < readers.size(); ++k) {
            const std::shared_ptr<State>& state = readers[(turn + k) % readers.size()];
            if (!state->Due()) continue;
            // With three readers, turn 1 and reader 2 due, k is 1 and the next search starts at (1
            // + 1 + 1) % 3 = 0.
            turn = (turn + k + 1) % readers.size();
            return state;
        }
        return nullptr;
    }

    void Run(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        for (;;) {
            std::shared_ptr<State> state;
            if (!wake.wait(lock, stop, [&] { return (state = NextDue()) != nullptr; })) return;
            State& s = *state;
            s.reading = true;
            // Copied under the lock, as a restart may change both during the read.
            const std::int64_t at = s.next;
            const std::uint64_t generation = s.generation;
            std::vector<char> bytes;
            if (!s.spare.empty()) {
                bytes = std::move(s.spare.back());
                s.spare.pop_back();
            }
            // The last piece is shorter: for size 300000 and pieces of 131072, the one at 262144
            // has 37856 bytes.
            const auto length = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(s.pieceSize), s.size - at));
            lock.unlock();
            // A new piece is allocated and cleared outside the lock: the loop
            // may be waiting for it to take a block.
            bytes.resize(length);
            const ssize_t got = ReadUpTo(s.fd, bytes, at);
            lock.lock();
            s.reading = false;
            if (s.ended || s.generation != generation) {
                // After a restart next already holds the new position and must not be overwritten
                // here.
                s.Recycle(std::move(bytes));
            } else if (got != static_cast<ssize_t>(bytes.size())) {
                s.failed = true;
            } else {
                s.ready.push_back({at, std::move(bytes)});
                s.next = at + got;
            }
        }
    }
};

FileReadAhead::FileReadAhead(int fd, std::int64_t size, std::int64_t from, std::size_t pieceSize)
    : state_(std::make_shared<State>()) {
    // The duplicate shares its file position with fd, which does no harm because pread takes its
    // own offset.
    state_->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    state_->size = size;
    state_->next = from;
    // Pieces of 0 bytes would never move next forward.
    state_->pieceSize = std::max<std::size_t>(pieceSize, 1);
    if (state_->fd < 0) return;
    hub_ = TheHub();
    hub_->Add(state_);
}

FileReadAhead::~FileReadAhead() {
    if (hub_) hub_->Remove(state_);
}

// All or nothing: a request may span pieces (200 bytes at 131000 take 72 from the first and 128
// from the second), but on false out may be partly filled and the caller must read all of it.
bool FileReadAhead::Take(std::int64_t at, std::span<char> out) {
    if (!hub_) return false;
    bool served = false;
    bool due = false;
    {
        const std::lock_guard lock(hub_->mutex);
        State& s = *state_;
        const std::int64_t end = at + static_cast<std::int64_t>(out.size());
        s.DropReadyBefore(at);
        std::int64_t pos = at;
        for (const Piece& piece : s.ready) {
            if (piece.at > pos || pos >= end) break;
            const std::int64_t upTo = std::min(piece.End(), end);
            std::memcpy(out.data() + (pos - at), piece.bytes.data() + (pos - piece.at),
                        static_cast<std::size_t>(upTo - pos));
            pos = upTo;
        }
        served = pos == end;
        if (served) {
            s.DropReadyBefore(end);
        } else {
            // A request before what is read, or far beyond it, is a new start.
            const std::int64_t start = s.ready.empty() ? s.next : s.ready.front().at;
            const auto reach = static_cast<std::int64_t>(s.pieceSize * kDepth);
            // Restarts at end, since the caller now reads up to there itself. A miss within reach
            // changes nothing, as the worker is about to get there.
            if (at < start || at >= s.next + reach) s.RestartAt(end);
        }
        // The worker is woken once half of the pieces are taken, to read
        // the rest in one go rather than one piece per wake.
        due = s.Due() && s.ready.size() <= kDepth / 2;
    }
    if (due) hub_->wake.notify_one();
    return served;
}

std::shared_ptr<FileReadAhead::Hub> FileReadAhead::TheHub() {
    // This reference keeps the hub and its worker alive between files, until the statics are
    // destroyed.
    static const auto hub = std::make_shared<Hub>();
    return hub;
}
