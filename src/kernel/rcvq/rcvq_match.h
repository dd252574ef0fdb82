// The selection rules of gets and waiting getters.
#pragma once

#include <cstdint>

#include "kernel/rcvq/rcvq_queue.h"

// Whether message d of the queue satisfies the criteria (null: any message)
// and the event selection (null: none; else only event messages, whose style
// must share a bit with a non-zero selection style). dataFd is the queue's
// data file for a Disk queue (the event style is read from the message).
bool MsgMatches(const RcvQueue& q, int d, const ZORMSG_INFO* criteria, const std::uint8_t* eventSel,
                int dataFd);

// Whether ready message d may be handed to a reader: not one already
// reported dropped (FinalReportRaised). Selections ask it of their match
// only, so that the usual get pays one call.
bool MayHandOut(const RcvQueue& q, int d);

// The event style of an event selection record.
std::uint32_t EventSelStyle(const std::uint8_t* eventSel);
