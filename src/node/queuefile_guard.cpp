// Records rewritten in place, kept whole across a kill.
//
// Linux copies a write page by page and, once a kill is pending, stops
// before the next page: a record that reaches into a second page can be
// left half new and half old, which no reload can tell from damage. So a
// file of such records keeps one slot beside it, "<file>.cut": before a
// write that reaches into a second page, the record's old and new bytes go
// to the slot (one write within one page, which a kill cannot cut), marked
// "pending"; after the write the mark becomes "done". A write that fails
// (no room) puts the old bytes back and ends "done", or "failed" when even
// that cannot be written. Whoever opens the file for writing, and the start
// before it reads the file, finishes what a dead writer left: "pending"
// writes the new bytes (the write was under way, and the kernel's memory,
// if it outlived it, holds them), "failed" the old ones (the writer had
// taken the write back). Either leaves the record whole, as after a write
// that a kill did not cut.
//
// A kill does not lose the page cache, so no flush is needed for the order
// of the slot and the record; the records themselves are not flushed either.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "node/queuefile.h"
#include "node/queuefile_guard.h"
#include "platform/write_fault.h"

namespace {

constexpr uint32_t kPending = 0x50445a31;  // "1ZDP"
constexpr uint32_t kFailed = 0x46445a31;
constexpr uint32_t kDone = 0;

struct SlotHead {
    uint32_t Mark;
    uint32_t Length;   // bytes of the record; old and new follow the head
    int64_t Offset;    // of the record in the file
    uint64_t Device;   // of the file the slot belongs to: a file put in
    uint64_t Inode;    //   its place (a rebuild) owns no slot left before
    uint32_t Sum;      // of the head before it and both copies
    uint32_t Reserved;
};
static_assert(sizeof(SlotHead) == 40 && offsetof(SlotHead, Sum) == 32);

constexpr size_t kMostGuarded = (platform::kCutPageBytes - sizeof(SlotHead)) / 2;

uint32_t SumOf(const SlotHead& head, const char* copies) {
    uint32_t sum = 2166136261u;
    auto add = [&](const void* bytes, size_t n) {
        for (size_t k = 0; k < n; ++k) sum = (sum ^ static_cast<const unsigned char*>(bytes)[k]) * 16777619u;
    };
    add(&head, offsetof(SlotHead, Sum));
    add(copies, 2 * static_cast<size_t>(head.Length));
    return sum;
}

std::string SlotPath(const std::string& path) { return path + ".cut"; }

struct Guarded {
    int slotFd = -1;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// By descriptor of the guarded file; one guarded write at a time.
std::mutex g_mutex;
std::vector<Guarded> g_guarded;

bool WholeAt(int fd, const void* bytes, size_t n, int64_t offset) { return PlainWriteAt(fd, bytes, n, offset) == 0; }

bool SetMark(int slotFd, uint32_t mark) { return WholeAt(slotFd, &mark, sizeof mark, 0); }

// Finishes what the slot of the open file fd says was left; the slot is
// then done. 0, or -1 with errno.
int Finish(int fd, int slotFd) {
    struct stat file {};
    if (fstat(fd, &file) != 0) return -1;
    std::vector<char> slot(platform::kCutPageBytes);
    const ssize_t got = pread(slotFd, slot.data(), slot.size(), 0);
    if (got < static_cast<ssize_t>(sizeof(SlotHead))) return 0;  // empty: nothing left
    SlotHead head;
    std::memcpy(&head, slot.data(), sizeof head);
    if (head.Mark != kPending && head.Mark != kFailed) return 0;
    const char* copies = slot.data() + sizeof head;
    const bool whole = head.Length > 0 && head.Length <= kMostGuarded &&
                       sizeof head + 2 * static_cast<size_t>(head.Length) <= static_cast<size_t>(got) &&
                       head.Sum == SumOf(head, copies) && head.Device == static_cast<uint64_t>(file.st_dev) &&
                       head.Inode == static_cast<uint64_t>(file.st_ino) && head.Offset >= 0 &&
                       head.Offset + static_cast<int64_t>(head.Length) <= file.st_size;
    if (whole) {
        const char* bytes = head.Mark == kPending ? copies + head.Length : copies;
        if (!WholeAt(fd, bytes, head.Length, head.Offset)) return -1;
    }
    return SetMark(slotFd, kDone) ? 0 : -1;
}

int OpenSlot(const std::string& path) {
    return open(SlotPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
}

}  // namespace

int FinishCutRecordWrite(const char* path) {
    if (path == nullptr) return -1;
    const int slotFd = open(SlotPath(path).c_str(), O_RDWR | O_CLOEXEC);
    if (slotFd < 0) return errno == ENOENT ? 0 : -1;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    int result = 0;
    if (fd >= 0) {
        result = Finish(fd, slotFd);
        close(fd);
    } else if (errno != ENOENT) {
        result = -1;
    }
    const int err = errno;
    close(slotFd);
    errno = err;
    return result;
}

int OpenRecordFile(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = Zor_open(path, O_RDWR);
    if (fd < 0) return -1;
    const int slotFd = OpenSlot(path);
    struct stat file {};
    if (slotFd < 0 || fstat(fd, &file) != 0 || Finish(fd, slotFd) != 0) {
        const int err = errno;
        if (slotFd >= 0) close(slotFd);
        close(fd);
        errno = err;
        return -1;
    }
    fchmod(slotFd, 0660);
    std::lock_guard lock(g_mutex);
    if (static_cast<size_t>(fd) >= g_guarded.size()) g_guarded.resize(static_cast<size_t>(fd) + 1);
    g_guarded[static_cast<size_t>(fd)] =
        Guarded{slotFd, static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino)};
    return fd;
}

void CloseRecordFile(int fd) {
    if (fd < 0) return;
    {
        std::lock_guard lock(g_mutex);
        if (static_cast<size_t>(fd) < g_guarded.size()) {
            Guarded& g = g_guarded[static_cast<size_t>(fd)];
            if (g.slotFd >= 0) close(g.slotFd);
            g = Guarded{};
        }
    }
    close(fd);
}

bool GuardedWriteAt(int fd, const void* buffer, size_t n, int64_t offset, int& result) {
    if (!platform::SpansPages(offset, n) || n > kMostGuarded) return false;
    std::lock_guard lock(g_mutex);
    if (fd < 0 || static_cast<size_t>(fd) >= g_guarded.size() || g_guarded[static_cast<size_t>(fd)].slotFd < 0)
        return false;
    const Guarded& g = g_guarded[static_cast<size_t>(fd)];
    std::vector<char> slot(sizeof(SlotHead) + 2 * n);
    char* copies = slot.data() + sizeof(SlotHead);
    // A write past the file's end replaces no record: it needs no slot.
    if (ReadAt(fd, copies, n, offset) != 0) return false;
    result = -1;
    std::memcpy(copies + n, buffer, n);
    SlotHead head{kPending, static_cast<uint32_t>(n), offset, g.device, g.inode, 0, 0};
    head.Sum = SumOf(head, copies);
    std::memcpy(slot.data(), &head, sizeof head);
    if (!WholeAt(g.slotFd, slot.data(), slot.size(), 0)) return true;
    if (PlainWriteAt(fd, buffer, n, offset) == 0) {
        result = 0;
        // A slot still pending only repeats this write at the next open.
        SetMark(g.slotFd, kDone);
        return true;
    }
    const int err = errno;
    SetMark(g.slotFd, WholeAt(fd, copies, n, offset) ? kDone : kFailed);
    errno = err;
    return true;
}
