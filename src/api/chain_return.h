// A message the kernel handed out outside a transaction keeps its place in
// its queue until its reader names it again: taken once it is copied out,
// given back when nobody will take it (an answer to a get that no longer
// waits, one its dead reader held, one that could not be copied). Inside a
// transaction the message belongs to the transaction, whose rollback
// returns it.
#pragma once

#include <cstdint>

#include "node/bqs_records.h"
#include "node/bufchain.h"

// What a delivering answer carries.
struct Delivery {
    BufChain chain;           // the answer's RcvBuf chain
    const char* queName;      // the queue the get named
    bool inTransaction;       // the get's TxFlag was set
    std::int32_t desIdx;      // the handed-out message (the answer's `timeout`); -1 unknown
    std::int32_t begTime;     // its store time (the answer's BegRcvTime)
};
// withChain false: the chain is gone already (released or unreadable).
Delivery DeliveryOf(const APP_QUE& answer, bool withChain = true);

// Gives a delivered message back: the chain is released and, outside a
// transaction, the kernel gets AQCMD_GIVEBACK naming the message, which goes
// back to the front of its queue, same id, a file message's received file
// kept in place. A message the delivery cannot name (desIdx -1) is returned
// by the kernel when it sees its reader's end. rgsLoc is the row the
// request is written for; while it is the caller's own (ownRow), its held
// chain record is dropped first. who heads the log line. 0, or -1 (logged)
// when the request could not be written (the kernel then returns the
// message when it sees its reader's end, or at its next start).
int ReturnToQueue(const Delivery& delivery, int rgsLoc, bool ownRow, const char* who);

// Tells the kernel the reader of rgsLoc took the message a delivering answer
// handed out (outside a transaction; nothing to tell inside one). 0 or -1.
int TellTaken(const APP_QUE& answer, int rgsLoc);

// While one lives on a thread, the deliveries taken there outside a
// transaction are not told taken but kept in it, for a caller with more to
// do before the message is its reader's: it tells the kernel only once that
// is done (TellTaken, or Settle), or gives the message back (ReturnToQueue
// without a chain, or Settle) when it could not be done.
class TakenDeferral {
public:
    TakenDeferral();
    ~TakenDeferral();
    TakenDeferral(const TakenDeferral&) = delete;
    TakenDeferral& operator=(const TakenDeferral&) = delete;

    // The answer of the delivery kept; false when none was.
    bool Kept(APP_QUE* answer) const;
    // For the delivery code: keeps the answer when a deferral lives on this
    // thread; false otherwise.
    static bool Keep(const APP_QUE& answer);
    // For a caller done with the kept delivery on this thread: taken, it
    // passes to the deferral this one was opened inside (whose caller hands
    // the message on), or else the kernel is told; not taken, it goes back
    // to its queue. who heads the log line of a return.
    void Settle(bool taken, int rgsLoc, const char* who);

private:
    TakenDeferral* outer_;
    bool kept_ = false;
    APP_QUE answer_{};
};
