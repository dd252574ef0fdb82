// The message pieces of the queue, line and transaction displays: a
// descriptor's detail with a sample of its data, and the ZORMSG_INFO,
// ZOREVENT_INFO and APP_QUE lines.
#pragma once

#include <functional>

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/bqs_records.h"
#include "node/msgdes.h"
#include "platform/descriptor.h"

// Where a queue's message units are read from: memory, or the queue's data
// file opened once per display.
class UnitSource {
public:
    UnitSource(const RcvQueue& q);
    UnitSource(const SndQueue& q);
    bool FileOpen() const { return !disk_ || file_.get() >= 0; }
    int Fd() const { return file_.get(); }
    bool Read(int unit, DataUnit& out) const { return read_(unit, out); }

private:
    bool disk_;
    Descriptor file_;
    std::function<bool(int, DataUnit&)> read_;
};

void PrintZorMsgInfo(const ZORMSG_INFO& info);
void PrintEventInfo(const ZOREVENT_INFO& event);
void PrintAppQue(const APP_QUE& que);

// Descriptor details, each ending with its data sample.
void StatPrintRcvMsgDes(const MsgDes& des, const UnitSource& units);
void StatPrintSndMsgDes(int desIdx, const MsgDes& des, const UnitSource& units);

// Every descriptor of a receive queue's list with its prefix
// "[<tag>%d,%s,%d][<state>]: ", each followed by an empty line.
void PrintRcvList(const RcvQueue& q, const LinkHead& list, const UnitSource& units, const char* tag,
                  const char* state);
