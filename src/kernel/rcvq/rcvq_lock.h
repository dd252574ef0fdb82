// Holding members of the node's mutex set SEM.
//
// Lock order, the same in every program of a node (the kernel, the
// publish/subscribe broker, the monitor, the tools):
//
//     4 receive queues  ->  3 send queues  ->  2 RcvBuf  ->  1 SndBuf  ->  0 program tables
//
// and member 5 (the error log) innermost of all, below the buffer-queue
// lock as well. A member may be taken only while every member already held
// comes before it in that order; the members are recursive, so taking a
// member already held is always allowed. In particular nothing takes 4 while
// it holds 3: a step that must report into a receive queue from inside the
// send-queue lock records the report and emits it after releasing 3. 1 and 2
// are never held together.
#pragma once

#include "node/err_codes.h"
#include "node/layout.h"

class SemHold {
public:
    // Takes the member (waits without limit); held() tells whether it was got.
    explicit SemHold(int member);
    ~SemHold() { Release(); }
    SemHold(const SemHold&) = delete;
    SemHold& operator=(const SemHold&) = delete;

    bool held() const { return held_; }
    // held(), or false after logging "<who>: Zor_SemP error, semid=%d,
    // offset=%d." with code 218.
    bool HeldOrLog(const char* who) const;
    int set() const { return set_; }
    // Lets go early; the destructor then does nothing.
    void Release();

private:
    int member_;
    int set_;
    bool held_;
};
