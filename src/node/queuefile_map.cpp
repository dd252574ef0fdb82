// Queue files mapped whole into the process that keeps them open.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "node/queuefile.h"

namespace {

struct Mapping {
    char* base = nullptr;
    size_t size = 0;
};

// A store into a page this process has not yet written through the mapping
// (or since the page was last written back) takes a fault, and a stream of
// large messages writes fresh pages all the time: there one call that copies
// many pages costs far less than a fault for each. A small copy saves its
// call, and its pages are mostly written already (units are used again).
constexpr size_t kMostMappedBytes = 4096;

// By descriptor. Copies hold the lock shared, so a mapping is never taken
// away under one.
std::shared_mutex g_mapsMutex;
std::vector<Mapping> g_maps;

// Copies the pieces from or to the mapping of fd at offset on; false when fd
// is not mapped or the pieces reach past its end (the caller then uses the
// descriptor).
template <class Copy>
bool MappedMove(int fd, int64_t offset, std::span<const iovec> pieces, Copy copy) {
    size_t n = 0;
    for (const iovec& piece : pieces) n += piece.iov_len;
    if (n > kMostMappedBytes) return false;
    std::shared_lock lock(g_mapsMutex);
    if (fd < 0 || offset < 0 || static_cast<size_t>(fd) >= g_maps.size()) return false;
    const Mapping& m = g_maps[static_cast<size_t>(fd)];
    if (m.base == nullptr || static_cast<uint64_t>(offset) > m.size || n > m.size - static_cast<size_t>(offset))
        return false;
    char* at = m.base + offset;
    for (const iovec& piece : pieces) {
        copy(at, static_cast<char*>(piece.iov_base), piece.iov_len);
        at += piece.iov_len;
    }
    return true;
}

}  // namespace

bool MapQueueFile(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    // A store into a hole must find room on the disk, and where it finds none
    // the process is killed (SIGBUS) where a write would only fail: a file
    // with holes is written through its descriptor.
    if (st.st_blocks * 512 < st.st_size) return false;
    const auto size = static_cast<size_t>(st.st_size);
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return false;
    std::unique_lock lock(g_mapsMutex);
    if (static_cast<size_t>(fd) >= g_maps.size()) g_maps.resize(static_cast<size_t>(fd) + 1);
    Mapping& m = g_maps[static_cast<size_t>(fd)];
    if (m.base != nullptr) munmap(m.base, m.size);
    m = Mapping{static_cast<char*>(base), size};
    return true;
}

void UnmapQueueFile(int fd) {
    std::unique_lock lock(g_mapsMutex);
    if (fd < 0 || static_cast<size_t>(fd) >= g_maps.size()) return;
    Mapping& m = g_maps[static_cast<size_t>(fd)];
    if (m.base != nullptr) munmap(m.base, m.size);
    m = Mapping{};
}

bool MappedWrite(int fd, int64_t offset, std::span<const iovec> pieces) {
    return MappedMove(fd, offset, pieces, [](char* file, const char* data, size_t n) { std::memcpy(file, data, n); });
}

bool MappedRead(int fd, int64_t offset, std::span<const iovec> pieces) {
    return MappedMove(fd, offset, pieces, [](const char* file, char* data, size_t n) { std::memcpy(data, file, n); });
}
