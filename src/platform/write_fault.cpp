/*
 * Decides, from two environment settings read once per process, whether a positioned write is to
 * fail for lack of room or be cut at a page boundary. WriteFaultAt finds the name of the open file
 * through /proc and gives the verdict, testing the no-room case first. The caller acts on it, and
 * for a cut passes the same write to CutWrite, which does not return.
 */
#include "platform/write_fault.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

namespace {

struct Faults {
    bool any = false;
    std::string cutName;
    long cutAt = 0;
    std::string noRoomFlag;
};

const Faults& Configured() {
    static const Faults faults = [] {
        Faults f;
        if (const char* cut = std::getenv("ZOR_CUT_WRITE")) {
            const std::string_view text(cut);
            // The last colon separates name and count, so a name may contain colons itself:
            // "a:b:3" gives "a:b" and 3.
            const std::size_t colon = text.rfind(':');
            if (colon != std::string_view::npos && colon > 0) {
                f.cutName = std::string(text.substr(0, colon));
                f.cutAt = std::strtol(cut + colon + 1, nullptr, 10);
            }
        }
        if (const char* flag = std::getenv("ZOR_NO_ROOM"); flag != nullptr && *flag != '\0') f.noRoomFlag = flag;
        f.any = f.cutAt > 0 || !f.noRoomFlag.empty();
        return f;
    }();
    return faults;
}

// The last part of the path fd was opened by; empty when unknown.
std::string FileNameOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string_view full(path, static_cast<std::size_t>(n));
    const std::size_t slash = full.rfind('/');
    return std::string(slash == std::string_view::npos ? full : full.substr(slash + 1));
}

bool NoRoomFor(const std::string& flag, const std::string& name) {
    std::ifstream in(flag);
    std::string line;
    return in && std::getline(in, line) && !line.empty() && line == name;
}

}  // namespace

WriteFault WriteFaultAt(int fd, std::int64_t offset, std::size_t n) {
    const Faults& f = Configured();
    if (!f.any || n == 0) return WriteFault::None;
    const std::string name = FileNameOf(fd);
    if (name.empty()) return WriteFault::None;
    if (!f.noRoomFlag.empty() && NoRoomFor(f.noRoomFlag, name)) return WriteFault::NoRoom;
    if (f.cutAt > 0 && name == f.cutName && SpansPages(offset, n)) {
        static std::mutex counting;
        static long seen = 0;
        // Only writes that match the name and span pages are counted, by all threads together, so
        // a single write of the process reaches cutAt.
        std::lock_guard lock(counting);
        if (++seen == f.cutAt) return WriteFault::Cut;
    }
    return WriteFault::None;
}

void CutWrite(int fd, const void* data, std::size_t n, std::int64_t offset) {
    const std::int64_t pageEnd = (offset / kCutPageBytes + 1) * kCutPageBytes;
    // With offset 4000 and n 200 the page ends at 4096, so 96 bytes are written and 104 are lost.
    const auto first = static_cast<std::size_t>(pageEnd - offset);
    if (first < n) (void)!pwrite(fd, data, first, static_cast<off_t>(offset));
    kill(getpid(), SIGKILL);
    // Keeps the noreturn promise: control must not get back to the caller while the signal takes
    // effect.
    for (;;) pause();
}

}  // namespace platform
