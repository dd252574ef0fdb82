// Reading a queued message's info record.
#include <fcntl.h>

#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/queuefile_locate.h"

namespace {

enum class Side { Rcv, Snd };

// Both sides share this one path: locate the message's first unit, then take the info from the
// start of its data, in shared memory or in the data file.
const ZORMSG_INFO* InfoOf(Side side, int queIdx, int desIdx, int* fd) {
    const char* who = side == Side::Rcv ? "GetMsgInfoInRcvQ" : "GetMsgInfoInSndQ";
    const char* queWord = side == Side::Rcv ? "RcvQIdx" : "SndQIdx";
    FirstUnit first;
    const bool found = side == Side::Rcv ? LocateRcvFirstUnit(queIdx, desIdx, first)
                                         : LocateSndFirstUnit(queIdx, desIdx, first);
    if (!found) {
        ErrHere(3);
        WriteSysLog("%s: bad message, %s = %d, MsgDesIdx = %d.", who, queWord, queIdx, desIdx);
        return nullptr;
    }
    // This points straight into shared memory without a copy, and *fd stays untouched.
    if (first.mem != nullptr) return reinterpret_cast<const ZORMSG_INFO*>(first.mem->data);

    // Without a place for a descriptor only units in memory can be read; this null comes without a
    // log entry.
    if (fd == nullptr) return nullptr;
    // An open descriptor is reused without comparing file names, so keep a separate fd for each
    // data file.
    if (*fd <= 0) {
        *fd = Zor_open(first.dataFile.c_str(), O_RDONLY);
        if (*fd < 0) {
            ErrHere(kErrFileOpen);
            WriteSysLog("%s: fopen data file error, %s = %d, MsgDesIdx = %d, DataFile = [%s].", who,
                        queWord, queIdx, desIdx, first.dataFile.c_str());
            return nullptr;
        }
    }
    // One buffer per thread serves both sides: a send-side call overwrites an earlier receive-side
    // result.
    thread_local DataUnit unit;
    // The unit number is widened before the multiplication, so the offset is computed in 64 bits.
    if (ReadAt(*fd, &unit, sizeof unit, static_cast<int64_t>(first.fileUnit) * kDataUnitSize) != 0) {
        ErrHere(kErrFileRead);
        WriteSysLog("%s: fread data file error, %s = %d, MsgDesIdx = %d, DataUnitIdx = %d, "
                    "DataFile = [%s].",
                    who, queWord, queIdx, desIdx, first.fileUnit, first.dataFile.c_str());
        return nullptr;
    }
    return reinterpret_cast<const ZORMSG_INFO*>(unit.data);
}

}  // namespace

const ZORMSG_INFO* GetMsgInfoInRcvQ(int rcvQIdx, int desIdx, int* fd) {
    return InfoOf(Side::Rcv, rcvQIdx, desIdx, fd);
}

const ZORMSG_INFO* GetMsgInfoInSndQ(int sndQIdx, int desIdx, int* fd) {
    return InfoOf(Side::Snd, sndQIdx, desIdx, fd);
}
