// The names of file messages kept in a queued message's first unit.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "node/env.h"
#include "node/filenames.h"
#include "node/log.h"
#include "node/queuefile.h"
#include "node/queuefile_locate.h"

namespace {

// Length of either suffix below without its NUL; it must change together with them.
constexpr int kSuffixLen = 6;
constexpr const char* kDiskSuffix = ".zord!";
constexpr const char* kBuffSuffix = ".zorb!";

// A descriptor of the queue's data file: its open one, or one opened here
// and closed with the guard.
class DataFileFd {
public:
    // An open descriptor counts only above 0, since 0 in FirstUnit stands for none. A borrowed one
    // stays open when the guard goes; a failed open leaves get() negative and nothing to close.
    DataFileFd(const FirstUnit& first, int flags) {
        if (first.openFd > 0) {
            fd_ = first.openFd;
        } else {
            fd_ = Zor_open(first.dataFile.c_str(), flags);
            owned_ = fd_ >= 0;
        }
    }
    ~DataFileFd() {
        if (owned_) close(fd_);
    }
    DataFileFd(const DataFileFd&) = delete;
    DataFileFd& operator=(const DataFileFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_ = -1;
    bool owned_ = false;
};

// Widened before the multiplication, so that units far into a large file do not overflow an int.
int64_t UnitOffset(int unit) { return static_cast<int64_t>(unit) * kDataUnitSize; }

// The text needs one byte more for its NUL: 9 characters fit a span of 10, 10 do not. A text that
// does not fit is refused whole and the span stays untouched.
bool CopyOut(std::span<char> to, std::string_view text) {
    if (text.size() >= to.size()) return false;
    std::memcpy(to.data(), text.data(), text.size());
    to[text.size()] = '\0';
    return true;
}

}  // namespace

// Side 0 means the send queue, whose unit holds a source and a target name; any other side means
// the receive queue, whose unit holds one name to be put under RcvFilesDir. The copy into path is
// the last test of each branch, so path is written only when 0 is returned.
int GetFNameInUnitData(int queIdx, int desIdx, std::span<char> path, int side) {
    const bool snd = side == 0;
    FirstUnit first;
    if (!(snd ? LocateSndFirstUnit(queIdx, desIdx, first) : LocateRcvFirstUnit(queIdx, desIdx, first))) {
        ErrHere(3);
        WriteSysLog("GetFNameInUnitData: bad message, side = %d, QueIdx = %d, MsgDesIdx = %d.", side,
                    queIdx, desIdx);
        return -1;
    }
    // Both kinds of queue are read into this local copy, so the length that is checked below is
    // the same one that is used afterwards, even if the shared unit changes meanwhile.
    DataUnit unit;
    if (first.mem != nullptr) {
        unit = *first.mem;
    } else {
        DataFileFd fd(first, O_RDONLY);
        if (fd.get() < 0) {
            ErrHere(kErrFileSeek);
            WriteSysLog("GetFNameInUnitData: fseek error.");
            return -1;
        }
        if (ReadAt(fd.get(), &unit, sizeof unit, UnitOffset(first.fileUnit)) != 0) {
            ErrHere(kErrFileRead);
            WriteSysLog("GetFNameInUnitData: fread error, SndQIdx = %d, filelen = %d, Ret = %d.", queIdx,
                        kDataUnitSize, -1);
            return -1;
        }
    }
    // Len counts the message info in front of the content too, so a smaller value would make the
    // content length negative and a larger one would read past the unit.
    if (unit.Len < kZorMsgInfoSize || unit.Len > kUnitDataSize) {
        ErrHere(3);
        WriteSysLog("GetFNameInUnitData: bad unit length %d, QueIdx = %d, MsgDesIdx = %d.", unit.Len,
                    queIdx, desIdx);
        return -1;
    }
    char* content = unit.data + kZorMsgInfoSize;
    const int length = unit.Len - kZorMsgInfoSize;

    if (snd) {
        char source[kUnitDataSize];
        // The parser fills both names; only the source is handed on.
        char target[kUnitDataSize];
        if (ParseFileNames(content, length, source, target, nullptr) != 0 || source[0] == '\0' ||
            !CopyOut(path, source)) {
            ErrHere(3);
            WriteSysLog("GetFNameInUnitData: bad file names, SndQIdx = %d, MsgDesIdx = %d.", queIdx,
                        desIdx);
            return -1;
        }
        return 0;
    }

    char name[kUnitDataSize + 1];
    // The name ends at its first NUL or, without one, at the end of the content.
    const size_t n = strnlen(content, std::min(static_cast<size_t>(length), sizeof name - 1));
    std::memcpy(name, content, n);
    name[n] = '\0';
    const std::string& dir = Env().RcvFilesDir;
    // The name comes from the peer, so it is checked before it is joined to the directory. The
    // span passed includes the closing NUL.
    if (CheckPeerFileName({name, n + 1}) != 0 || dir.empty() ||
        !CopyOut(path, dir + "/" + name)) {
        ErrHere(3);
        WriteSysLog("GetFNameInUnitData: refused received file name, RcvQIdx = %d, MsgDesIdx = %d.",
                    queIdx, desIdx);
        return -1;
    }
    return 0;
}

// Cuts the storage suffix off the name by shortening the unit's length; the bytes themselves stay.
// With "a.txt.zorb!" in a Buff queue the content length goes from 11 to 5. A name without the
// suffix is left alone and gives 0, so a second call on that message does no harm.
int RmvPfOfFNameInRcvQ(int rcvQIdx, int desIdx) {
    FirstUnit first;
    if (!LocateRcvFirstUnit(rcvQIdx, desIdx, first)) {
        ErrHere(3);
        WriteSysLog("RmvPfOfFNameInRcvQ error.");
        return -1;
    }
    const bool disk = first.mem == nullptr;
    const char* suffix = disk ? kDiskSuffix : kBuffSuffix;
    DataUnit unit;
    // Outlives the read, because the shortened head is written through the same descriptor.
    std::optional<DataFileFd> fd;
    if (disk) {
        fd.emplace(first, O_RDWR);
        if (fd->get() < 0 || ReadAt(fd->get(), &unit, sizeof unit, UnitOffset(first.fileUnit)) != 0) {
            ErrHere(kErrFileRead);
            WriteSysLog("Time[%d] Id[%d] saved to disk error", first.des->MsgId.time, first.des->MsgId.id);
            return -1;
        }
        // The length in shared memory takes the place of the one read from the file.
        unit.Len = first.head->Len;
    } else {
        unit = *first.mem;
    }
    if (unit.Len < 0 || unit.Len > kUnitDataSize) {
        ErrHere(3);
        WriteSysLog("RmvPfOfFNameInRcvQ error.");
        return -1;
    }
    // The first test also keeps the comparison from starting inside the message info when the
    // content is shorter than a suffix.
    if (unit.Len - kZorMsgInfoSize < kSuffixLen ||
        std::memcmp(unit.data + unit.Len - kSuffixLen, suffix, kSuffixLen) != 0)
        return 0;
    const int32_t len = unit.Len - kSuffixLen;
    // Content that is nothing but the suffix would leave an empty name, which is an error.
    if (len <= kZorMsgInfoSize) {
        ErrHere(3);
        WriteSysLog("RmvPfOfFNameInRcvQ error.");
        return -1;
    }
    if (!disk) {
        first.mem->Len = len;
        return 0;
    }
    // In the file a unit's head follows its data, so only the head is rewritten, with its links
    // kept. The file goes first: if the write fails, the length in shared memory is still the old
    // one.
    const DataFileUnitHead head{first.head->Prev, first.head->Next, len};
    if (WriteAt(fd->get(), &head, sizeof head, UnitOffset(first.fileUnit) + kUnitDataSize) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("Time[%d] Id[%d] saved to disk error", first.des->MsgId.time, first.des->MsgId.id);
        return -1;
    }
    first.head->Len = len;
    return 0;
}
