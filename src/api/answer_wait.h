// How long a call waits for the kernel's answer. The kernel answers every
// request it reads (a get at the latest when the get's own wait has run out),
// so a call waits as long as the kernel runs, looking at the kernel between
// reads: a kernel that is gone is seen within about a second.
#pragma once

#include <functional>

#include "node/bqs_records.h"

// True when the kernel's program-table slot names no running process.
bool KernelGone();

// Who writes the answer: the kernel, or the publish/subscribe broker through
// the kernel (then both must run).
enum class Answerer { Kernel, PubSubBroker };

enum class AnswerWait {
    Got,         // *answer holds the answer
    KernelGone,  // the kernel is not running
    BrokerGone,  // the broker that answers is not running
    TimedOut,    // no answer within the limit although the kernel runs
    ReadError,   // the queue could not be read (LastCode tells)
};

// Waits for the answer to request on queue (QAUX or QIN), at most limit
// seconds (-1: no limit). Stale answers go to onStale as ReadAnswer does.
// The one who answers is looked at between reads as the kernel is.
AnswerWait AwaitAnswer(int queue, const APP_QUE& request, int limit,
                       const std::function<void(const APP_QUE&)>& onStale, APP_QUE* answer,
                       Answerer who = Answerer::Kernel);
