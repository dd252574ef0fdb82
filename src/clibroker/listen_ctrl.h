// The listen permission: a token that lets one task at a time select on the
// listening socket and accept. Member k of the semaphore set 'Z' holds a
// unit while task k may take the token; task 0 holds it at start. A holder
// that reaches ClientsValve connections passes it to the least-loaded task.
#pragma once

#include <span>
#include <string>

#include "clibroker/broker_shm.h"

namespace clibroker {

inline constexpr int kListenSemId = 'Z';
inline constexpr int kCliErrListenSem = 2051;
inline constexpr int kCliErrListenP = 2052;
inline constexpr int kCliErrListenV = 2053;

class ListenControl {
public:
    ListenControl() = default;
    ListenControl(const ListenControl&) = delete;
    ListenControl& operator=(const ListenControl&) = delete;
    ~ListenControl() { DestroyAll(); }

    // Creates the set (member 0 at 1, the others 0) and fills one record per
    // task: 0, or -1 (logged) when the set cannot be made (task counts
    // outside 1..10 among them).
    int InitAll(std::span<SockListenCtrlRecord> records, const std::string& keyPath, int clientsValve);
    // The task's connection count + 1 / - 1; AddConn tells whether the count
    // reached ClientsValve.
    bool AddConn(int task);
    void DelConn(int task);
    // Takes the token when the task does not hold it: 0 holds it, 1 a poll
    // found it elsewhere, -1 (logged).
    int AccessListen(int task, bool poll);
    bool HasListen(int task) const;
    // A holder at ClientsValve passes the token to the least-loaded task:
    // 0 (kept or passed), -1 (logged; the holder keeps it).
    int GiveListen(int task);
    // Clears every record and removes the set.
    void DestroyAll();

private:
    std::span<SockListenCtrlRecord> records_;
    int set_ = -1;
};

}  // namespace clibroker
