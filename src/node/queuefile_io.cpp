// Positioned I/O and the thin file forwarders of the queue files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "node/queuefile.h"
#include "node/queuefile_guard.h"
#include "platform/write_fault.h"

namespace {

constexpr mode_t kFileMode = 0660;

// open(2) flags of an fopen mode ("b" and "e" are ignored: every descriptor
// here is binary and close-on-exec); -1 for a mode that is not one.
int OpenFlags(const char* mode) {
    // The first letter picks the access and a '+' anywhere after it widens it to reading and
    // writing: "rb+" gives O_RDWR, without creating or emptying the file.
    if (mode == nullptr) return -1;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': return plus ? O_RDWR : O_RDONLY;
        case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default: return -1;
    }
}

}  // namespace

// All n bytes or a failure: a mapped file is served from its mapping, otherwise pread repeats
// until the count is met. The descriptor's own position does not move.
int ReadAt(int fd, void* buffer, size_t n, int64_t offset) {
    if (fd < 0 || offset < 0) return -1;
    if (const iovec piece{buffer, n}; MappedRead(fd, offset, std::span(&piece, 1))) return 0;
    auto* to = static_cast<char*>(buffer);
    while (n > 0) {
        const ssize_t got = pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before n bytes came; errno is not set for that case, and the
        // buffer may already hold the part that was read.
        if (got <= 0) return -1;
        to += got;
        offset += got;
        n -= static_cast<size_t>(got);
    }
    return 0;
}

int WriteAt(int fd, const void* buffer, size_t n, int64_t offset) {
    if (fd < 0 || offset < 0) return -1;
    // result counts only when the guard took the write. The guard itself writes through
    // PlainWriteAt, because it holds its mutex and a call back into WriteAt would try to lock it
    // again.
    if (int result = 0; GuardedWriteAt(fd, buffer, n, offset, result)) return result;
    return PlainWriteAt(fd, buffer, n, offset);
}

int PlainWriteAt(int fd, const void* buffer, size_t n, int64_t offset) {
    if (fd < 0 || offset < 0) return -1;
    switch (platform::WriteFaultAt(fd, offset, n)) {
        case platform::WriteFault::NoRoom: errno = ENOSPC; return -1;
        case platform::WriteFault::Cut: platform::CutWrite(fd, buffer, n, offset);
        case platform::WriteFault::None: break;
    }
    if (const iovec piece{const_cast<void*>(buffer), n}; MappedWrite(fd, offset, std::span(&piece, 1))) return 0;
    const auto* from = static_cast<const char*>(buffer);
    while (n > 0) {
        const ssize_t put = pwrite(fd, from, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // pwrite sets no errno when it moves nothing, yet callers turn errno into their error
            // code. Bytes put by earlier rounds stay in the file.
            if (put == 0) errno = ENOSPC;
            return -1;
        }
        from += put;
        offset += put;
        n -= static_cast<size_t>(put);
    }
    return 0;
}

namespace {

// Drops from pieces the n bytes that went: whole pieces, and the start of a
// piece that went in part.
void SkipMoved(std::span<iovec>& pieces, size_t n) {
    // With pieces of 1024 and 12 bytes and n = 1030, the first piece is dropped and the second
    // starts 6 bytes further with 6 left. Empty pieces go even when n is 0: a call left with
    // nothing but those would move 0 bytes and look like a failure.
    while (!pieces.empty() && (n > 0 || pieces.front().iov_len == 0)) {
        const size_t step = std::min(n, pieces.front().iov_len);
        pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + step;
        pieces.front().iov_len -= step;
        n -= step;
        if (pieces.front().iov_len == 0) pieces = pieces.subspan(1);
    }
}

// move: preadv or pwritev, called until every piece moved.
template <class Move>
int MoveVectorAt(int fd, std::span<iovec> pieces, int64_t offset, Move move) {
    if (fd < 0 || offset < 0) return -1;
    SkipMoved(pieces, 0);
    while (!pieces.empty()) {
        const ssize_t moved = move(fd, pieces.data(), static_cast<int>(pieces.size()), static_cast<off_t>(offset));
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return -1;
        offset += moved;
        SkipMoved(pieces, static_cast<size_t>(moved));
    }
    return 0;
}

}  // namespace

// Does not consult GuardedWriteAt: the slot of a record file serves writes that go through
// WriteAt.
int WriteVectorAt(int fd, std::span<iovec> pieces, int64_t offset) {
    size_t n = 0;
    for (const iovec& piece : pieces) n += piece.iov_len;
    switch (platform::WriteFaultAt(fd, offset, n)) {
        case platform::WriteFault::NoRoom: errno = ENOSPC; return -1;
        case platform::WriteFault::Cut: {
            // CutWrite takes one buffer, so the pieces are joined for it.
            std::vector<char> whole;
            for (const iovec& piece : pieces)
                whole.insert(whole.end(), static_cast<const char*>(piece.iov_base),
                             static_cast<const char*>(piece.iov_base) + piece.iov_len);
            platform::CutWrite(fd, whole.data(), whole.size(), offset);
        }
        case platform::WriteFault::None: break;
    }
    if (MappedWrite(fd, offset, pieces)) return 0;
    return MoveVectorAt(fd, pieces, offset, pwritev);
}
int ReadVectorAt(int fd, std::span<iovec> pieces, int64_t offset) {
    if (MappedRead(fd, offset, pieces)) return 0;
    return MoveVectorAt(fd, pieces, offset, preadv);
}

// Data that continues the last piece lengthens it; other data opens a new piece. After 100 bytes
// at offset 0, data at 100 joins them and data at 300 starts a second piece. When the bytes would
// pass most_, or no piece is left, what was gathered is flushed first; if that fails, the new data
// is not taken. Data longer than most_ is still accepted as the first piece of an empty run.
bool FileRun::Add(int64_t offset, std::span<const char> data) {
    if (data.empty()) return true;
    if (count_ > 0) {
        Piece& last = pieces_[count_ - 1];
        const bool follows = offset == last.offset + static_cast<int64_t>(last.length);
        if (bytes_.size() + data.size() > most_ || (!follows && count_ == kMostPieces)) {
            if (!Flush()) return false;
        } else if (follows) {
            bytes_.insert(bytes_.end(), data.begin(), data.end());
            last.length += data.size();
            return true;
        }
    }
    // Keeps an index into bytes_, not a pointer, since a later insert may move the buffer. It must
    // be taken before the data is appended.
    pieces_[count_++] = Piece{offset, bytes_.size(), data.size()};
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return true;
}

// For overlapping pieces: written in the order they were added, so that the later data wins where
// two cover the same bytes.
bool FileRun::WriteInOrderAdded() {
    for (size_t k = 0; k < count_; ++k)
        if (WriteAt(fd_, bytes_.data() + pieces_[k].at, pieces_[k].length, pieces_[k].offset) != 0) return false;
    return true;
}

bool FileRun::Flush() {
    // The pieces' indexes in order of their offsets: few, and mostly in
    // order already.
    std::array<std::uint16_t, kMostPieces> order{};
    for (size_t k = 0; k < count_; ++k) {
        size_t j = k;
        for (; j > 0 && pieces_[order[j - 1]].offset > pieces_[k].offset; --j) order[j] = order[j - 1];
        order[j] = static_cast<std::uint16_t>(k);
    }
    bool overlap = false;
    // Once sorted by offset, comparing neighbours is enough to tell whether there is an overlap at
    // all.
    for (size_t k = 1; k < count_ && !overlap; ++k) {
        const Piece& before = pieces_[order[k - 1]];
        overlap = pieces_[order[k]].offset < before.offset + static_cast<int64_t>(before.length);
    }
    bool written = true;
    if (overlap) {
        written = WriteInOrderAdded();
    } else {
        std::array<iovec, kMostPieces> vectors{};
        for (size_t k = 0, run; k < count_ && written; k += run) {
            const Piece& first = pieces_[order[k]];
            int64_t end = first.offset;
            // Collects pieces that touch in the file: 0..99, 100..149 and 300..309 make a run of
            // two and a run of one. The first piece meets its own offset, so run is at least 1 and
            // the outer loop advances.
            for (run = 0; k + run < count_ && pieces_[order[k + run]].offset == end; ++run) {
                const Piece& piece = pieces_[order[k + run]];
                vectors[run] = iovec{bytes_.data() + piece.at, piece.length};
                end += static_cast<int64_t>(piece.length);
            }
            written = WriteVectorAt(fd_, std::span(vectors).first(run), first.offset) == 0;
        }
    }
    // Emptied on failure too: a failed flush drops its data, and a later Flush does not try it
    // again.
    bytes_.clear();
    count_ = 0;
    return written;
}

FILE* Zor_fopen(const char* path, const char* mode) {
    const int flags = OpenFlags(mode);
    if (path == nullptr || flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Creating and truncating happen here, through the flags, because fdopen does neither.
    const int fd = Zor_open(path, flags);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; until then it must
    // be closed here.
    if (stream == nullptr) close(fd);
    return stream;
}

int Zor_fclose(FILE* stream) { return std::fclose(stream); }
int Zor_fflush(FILE* stream) { return std::fflush(stream); }
int Zor_fseek(FILE* stream, long offset, int whence) { return std::fseek(stream, offset, whence); }
long Zor_ftell(FILE* stream) { return std::ftell(stream); }

size_t Zor_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fread(buffer, size, count, stream);
}

size_t Zor_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fwrite(buffer, size, count, stream);
}

int Zor_open(const char* path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC, kFileMode);
    // The mode must not follow the umask, and the umask is never changed;
    // a file of another owner keeps its mode.
    if (fd >= 0 && (flags & O_CREAT) != 0) {
        const int err = errno;
        // With a umask of 022, open alone would create the file as 0640. A failed fchmod is
        // ignored, and errno is kept as open left it.
        fchmod(fd, kFileMode);
        errno = err;
    }
    return fd;
}
int Zor_close(int fd) { return close(fd); }
int64_t Zor_lseek64(int fd, int64_t offset, int whence) { return lseek(fd, offset, whence); }
int64_t Zor_tell64(int fd) { return lseek(fd, 0, SEEK_CUR); }
// One plain call at the descriptor's own position: it may move fewer than n bytes, and unlike
// ReadAt it does not repeat.
ssize_t Zor_read(int fd, void* buffer, size_t n) { return read(fd, buffer, n); }
ssize_t Zor_write(int fd, const void* buffer, size_t n) { return write(fd, buffer, n); }
