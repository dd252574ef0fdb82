// The monitor's rollback requests for the transactions of dead
// applications and the kernel's answers to them.
//
// At most one request is out per row: the kernel serves QOUT in order, so
// a second would only wait behind the first. The answers of a round are
// awaited together, under one deadline, and taken as they come.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

// The longest the monitor waits for the answers of a round; the requests
// carry it as their timeout.
inline constexpr int kRollbackWaitSeconds = 120;

class RollbackRequests {
public:
    enum class Answer { kNone, kRolledBack, kRefused };

    // Writes a rollback request for row's transaction, its state txState,
    // unless one is out already. false when it cannot be written (logged).
    bool Ask(int row, std::int32_t txState);

    // Whether a request for row awaits its answer.
    bool Out(int row) const;

    // Takes the kernel's answers until no request is out, the deadline
    // passes or the monitor is asked to stop. Answers already there are
    // taken in any case; an answer to no request out is dropped.
    void AwaitAnswers(std::chrono::steady_clock::time_point deadline);

    // The answer to row's request, handed out once; kNone while the request
    // is still out (it stays out) or when none was asked.
    Answer TakeAnswer(int row);

    // Forgets the requests of every row but these.
    void Retain(std::span<const int> rows);

private:
    struct Request {
        std::int32_t stamp;
        std::optional<bool> rolledBack;  // empty while out
    };

    bool AnyOut() const;
    void Record(std::int32_t row, std::int32_t stamp, bool rolledBack);

    std::map<int, Request> requests_;
};
