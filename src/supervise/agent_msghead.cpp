/*
 * Turns a queue descriptor into the decoded head of its message. A caller opens one ListingFile
 * per queue, gets descriptor indexes from SndDesList or RcvDesList, and passes each with that file
 * to ReadSndHead or ReadRcvHead, which read the first unit and let FillHead split it. The queue
 * must stay locked by the caller throughout, as nothing here takes a lock.
 */
#include "supervise/agent_msghead.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "node/err_codes.h"
#include "node/log.h"

namespace {

template <class Des>
std::vector<int> WalkList(const Des* des, int count, const LinkHead& list) {
    std::vector<int> out;
    // A negative count is taken as 0, since converted to size_t it would ask for a huge vector.
    std::vector<bool> seen(static_cast<std::size_t>(std::max(count, 0)), false);
    for (int32_t i = list.Head; i != kNoLink; i = des[i].Next) {
        // Ends the walk on a bad or repeated index but keeps what was found: with count 4 and
        // links 2, 0, 2 the result is {2, 0}.
        if (i < 0 || i >= count || seen[static_cast<std::size_t>(i)]) break;
        seen[static_cast<std::size_t>(i)] = true;
        out.push_back(i);
    }
    return out;
}

void FillHead(const DataUnit& unit, MsgHead* out) {
    *out = MsgHead{};
    out->Len = std::clamp(unit.Len, 0, kUnitDataSize);
    std::memcpy(&out->Info, unit.data, sizeof out->Info);
    // Ps and Event are both copied from the bytes right after Info, so only one of them has
    // meaning; the reader must choose by the message type.
    std::memcpy(&out->Ps, unit.data + kZorMsgInfoSize, sizeof out->Ps);
    std::memcpy(&out->Event, unit.data + kZorMsgInfoSize, sizeof out->Event);
    constexpr int kCauseAt = kZorMsgInfoSize + static_cast<int>(sizeof out->Event);
    // A cause counts as present only when the unit is long enough for the head, the event record
    // and a second whole head; a shorter one leaves Cause zeroed.
    out->HasCause = out->Len >= kCauseAt + kZorMsgInfoSize;
    if (out->HasCause) std::memcpy(&out->Cause, unit.data + kCauseAt, sizeof out->Cause);
}

}  // namespace

ListingFile::ListingFile(bool disk, const char* path, const char* who, int queIdx)
    : disk_(disk), fd_(disk ? open(path, O_RDONLY | O_CLOEXEC) : -1) {
    // A memory queue also has descriptor -1, but that is no failure: ok() stays true and nothing
    // is logged.
    if (disk_ && fd_.get() < 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog("%s: fopen data file error, QIdx = %d, DataFile = [%s].", who, queIdx, path);
    }
}

bool ReadSndHead(const SndQueue& q, int desIdx, const ListingFile& file, MsgHead* out) {
    if (!q.ValidDes(desIdx) || !file.ok()) return false;
    DataUnit unit{};
    if (!ReadSndUnit(q, q.des[desIdx].UnitsLinkHandle.Head, file.fd(), unit)) return false;
    FillHead(unit, out);
    return true;
}

bool ReadRcvHead(const RcvQueue& q, int desIdx, const ListingFile& file, MsgHead* out) {
    if (!q.ValidDes(desIdx) || !file.ok()) return false;
    DataUnit unit{};
    if (!ReadQueUnit(q, q.des[desIdx].UnitsLinkHandle.Head, file.fd(), unit)) return false;
    FillHead(unit, out);
    return true;
}

std::vector<int> SndDesList(const SndQueue& q, const LinkHead& list) { return WalkList(q.des, q.desCount, list); }
std::vector<int> RcvDesList(const RcvQueue& q, const LinkHead& list) { return WalkList(q.des, q.desCount, list); }
