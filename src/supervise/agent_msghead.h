// Reading the head of a queued message (its first unit) for the reports.
#pragma once

#include <string>
#include <vector>

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/api_records.h"
#include "platform/descriptor.h"

// What the first unit of a message holds: its head, and after it the
// publish/subscribe record or the event record (zero when absent).
struct MsgHead {
    ZORMSG_INFO Info{};
    ZORPS_INFO Ps{};
    ZOREVENT_INFO Event{};
    ZORMSG_INFO Cause{};   // of an event: the head of the message it concerns
    bool HasCause = false;
    int Len = 0;  // bytes of the unit
};

// A queue's data file opened for reading once per listing ("rb"); not
// opened for a queue kept in memory. A failure is logged with the caller's
// name.
class ListingFile {
public:
    ListingFile(bool disk, const char* path, const char* who, int queIdx);
    bool ok() const { return !disk_ || fd_.get() >= 0; }
    int fd() const { return fd_.get(); }

private:
    bool disk_;
    Descriptor fd_;
};

bool ReadSndHead(const SndQueue& q, int desIdx, const ListingFile& file, MsgHead* out);
bool ReadRcvHead(const RcvQueue& q, int desIdx, const ListingFile& file, MsgHead* out);

// The descriptors of a list, head first; stops at a link outside the
// queue's slice or a loop.
std::vector<int> SndDesList(const SndQueue& q, const LinkHead& list);
std::vector<int> RcvDesList(const RcvQueue& q, const LinkHead& list);
