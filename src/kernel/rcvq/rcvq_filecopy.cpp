/*
 * Copies bytes between two open files by offset, turning to a plainer way when the current one is
 * refused at the start, and keeps at most one finished copy in g_offered. OfferFinishedCopy fills
 * that slot, TakeFinishedCopy empties it by moving the temporary file to its target, and
 * DropFinishedCopy deletes what was not taken. The slot has no lock of its own, so callers must
 * keep these three from overlapping.
 */
#include "kernel/rcvq/rcvq_filecopy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/rcvq/rcvq_filemsg.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

constexpr off_t kPiece = off_t{64} << 20;
constexpr std::size_t kBufferPiece = std::size_t{1} << 20;

enum class Way { kCopyRange, kSendFile, kReadWrite };

// Errors that say "not this way here" (another file system, a file system
// without the call), before any byte moved.
bool NotSupported(int error) {
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

ssize_t ReadWrite(int in, int out, off_t at, std::size_t want, std::vector<char>& buffer) {
    buffer.resize(kBufferPiece);
    const ssize_t got = pread(in, buffer.data(), std::min(want, buffer.size()), at);
    if (got <= 0) return got;
    return WriteAt(out, buffer.data(), static_cast<std::size_t>(got), at) == 0 ? got : -1;
}

std::optional<FinishedCopy> g_offered;

}  // namespace

// done is both the read and the write offset, so a short or interrupted call simply goes on from
// there. A size of 100 MiB asks for 64 MiB and then 36 MiB; size 0 makes no call and succeeds.
int CopyFileBytes(int in, int out, off_t size) {
    Way way = Way::kCopyRange;
    std::vector<char> buffer;
    for (off_t done = 0; done < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min(kPiece, size - done));
        ssize_t moved = -1;
        switch (way) {
            case Way::kCopyRange: {
                loff_t from = done;
                loff_t to = done;
                moved = copy_file_range(in, &from, out, &to, want, 0);
                break;
            }
            case Way::kSendFile: {
                off_t from = done;
                // sendfile writes at the file position of out, so that is set first; the other
                // ways are given their offset.
                moved = lseek(out, done, SEEK_SET) == done ? sendfile(out, in, &from, want) : -1;
                break;
            }
            case Way::kReadWrite:
                moved = ReadWrite(in, out, done, want, buffer);
                break;
        }
        if (moved < 0) {
            if (errno == EINTR) continue;
            if (way != Way::kReadWrite && done == 0 && NotSupported(errno)) {
                way = way == Way::kCopyRange ? Way::kSendFile : Way::kReadWrite;
                continue;
            }
            // A zero errno must not be returned, as the caller would read it as success.
            return errno != 0 ? errno : EIO;
        }
        if (moved == 0) return EIO;  // the source ended early
        done += moved;
    }
    return 0;
}

void OfferFinishedCopy(FinishedCopy copy) {
    DropFinishedCopy();
    g_offered = std::move(copy);
}

int TakeFinishedCopy(const char* source, const char* target) {
    // Another pair of paths leaves the offer waiting for its own store.
    if (!g_offered || g_offered->source != source || g_offered->target != target) return 0;
    FinishedCopy copy = std::move(*g_offered);
    // Emptied before the move, because MoveFileNoReplace can fall back to FileCopy, which asks
    // this slot again.
    g_offered.reset();
    if (copy.error != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("write tarfile[%s] error: %s", target, std::strerror(copy.error));
        return -1;
    }
    if (MoveFileNoReplace(copy.temp, target) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("open tarfile[%s] error", target);
        unlink(copy.temp.c_str());
        return -1;
    }
    return 1;
}

void DropFinishedCopy() {
    if (g_offered && g_offered->error == 0) unlink(g_offered->temp.c_str());
    g_offered.reset();
}
