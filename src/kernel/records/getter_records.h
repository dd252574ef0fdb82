// Waiting getters: a GET that found nothing and may wait leaves its request
// in a ZorMsgGetor record, one pool of ProcessNum + ZcliProcNum records in
// the API segment with a free list. The status tool prints them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/records/report_records.h"
#include "node/api_records.h"
#include "node/bqs_records.h"
#include "node/layout.h"

struct ZorMsgGetor {
    std::int32_t Prev;                        // +0   queue's getter list or the free list
    std::int32_t Next;                        // +4
    std::int32_t TimeOut;                     // +8   seconds left; below 0 never runs out
    std::int32_t RcvQIdx;                     // +12
    std::int32_t PID;                         // +16  of the requester's AllPrgRgs row
    std::int32_t ThreadId;                    // +20  of that row
    ZORMSG_INFO Criteria;                     // +24  selection criteria of the GET
    // A ZOREVENT_INFO held as bytes (report_records.h gives its offsets).
    std::uint8_t EventSel[kEventInfoSize];    // +332 zero unless the GET selects events
    APP_QUE Request;                          // +476 the GET, mtype already the answer's
};
static_assert(sizeof(ZorMsgGetor) == kZorMsgGetorSize);
static_assert(offsetof(ZorMsgGetor, Prev) == 0 && offsetof(ZorMsgGetor, Next) == 4 &&
              offsetof(ZorMsgGetor, TimeOut) == 8 && offsetof(ZorMsgGetor, RcvQIdx) == 12 &&
              offsetof(ZorMsgGetor, PID) == 16 && offsetof(ZorMsgGetor, ThreadId) == 20 &&
              offsetof(ZorMsgGetor, Criteria) == 24 && offsetof(ZorMsgGetor, EventSel) == 332 &&
              offsetof(ZorMsgGetor, Request) == 476);
