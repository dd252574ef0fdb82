// The write floor of a persistent put. The kernel stores a message of n
// units with one write of the units as they lie (data and links) and one
// write of its descriptor record; nothing it does can take less than these
// two calls, so its CPU per put above this floor is its own work (reading
// the request, its lists, waking the putter).
#include "bench_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "node/bufchain.h"
#include "node/msgdes.h"

namespace bench {
namespace {

constexpr long kQueueUnits = 60000;  // the benchmark's send queue holds as many

std::int64_t OwnCpuNanos() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

class File {
public:
    File(const std::string& path, long size) : path_(path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Written through once, as the node lays its files out before use.
        std::vector<char> zeros(std::size_t{1} << 20);
        for (long at = 0; fd_ >= 0 && at < size; at += static_cast<long>(zeros.size()))
            if (pwrite(fd_, zeros.data(), zeros.size(), at) != static_cast<ssize_t>(zeros.size())) Close();
    }
    ~File() {
        Close();
        unlink(path_.c_str());
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    std::string path_;
    int fd_ = -1;
};

}  // namespace

long RunWriteFloor(const std::string& dir, long bytes, const RunLength& length, std::int64_t& cpuNanos) {
    cpuNanos = -1;
    // As many units as the message's chain, its information included.
    const long units = (std::max(bytes, 0L) + kChainHeadSize + kUnitDataSize - 1) / kUnitDataSize;
    const long records = kQueueUnits / units;
    const std::string tag = std::to_string(getpid());
    File data(dir + "/zorbench-floor-data-" + tag, kQueueUnits * static_cast<long>(sizeof(DataUnit)));
    File des(dir + "/zorbench-floor-des-" + tag, records * static_cast<long>(sizeof(MsgDes)));
    if (data.fd() < 0 || des.fd() < 0 || records < 1) {
        std::fprintf(stderr, "zorbench: the floor's files cannot be made in %s\n", dir.c_str());
        return -1;
    }
    const std::vector<char> message(static_cast<std::size_t>(units) * sizeof(DataUnit), 'm');
    const std::vector<char> record(sizeof(MsgDes), 'd');
    const std::int64_t before = OwnCpuNanos();
    const Clock::time_point start = Clock::now();
    long n = 0;
    for (; length.More(n, start); ++n) {
        const long slot = n % records;
        const off_t at = static_cast<off_t>(slot * units) * static_cast<off_t>(sizeof(DataUnit));
        if (pwrite(data.fd(), message.data(), message.size(), at) != static_cast<ssize_t>(message.size()) ||
            pwrite(des.fd(), record.data(), record.size(), static_cast<off_t>(slot * sizeof(MsgDes))) !=
                static_cast<ssize_t>(record.size())) {
            std::perror("zorbench: floor write");
            return -1;
        }
    }
    cpuNanos = OwnCpuNanos() - before;
    return n;
}

}  // namespace bench
