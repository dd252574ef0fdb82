// Faults of the positioned writes of a process under test, chosen by its
// environment (a kernel is started by `zor`, so a test cannot hand it an
// object the way the Os seam is handed in):
//   ZOR_CUT_WRITE=<file name>:<n>  the n-th write (from 1) into a file of
//       that name (the last part of its path) that reaches into a second
//       page stops at the end of its first page, and the process is killed
//       there with SIGKILL: what Linux leaves when a kill arrives while it
//       copies a write page by page.
//   ZOR_NO_ROOM=<flag file>  while the flag file exists, every write into a
//       file whose name it holds (one line) fails with ENOSPC.
// Unset, a write costs one test of a flag read at the first call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The page size that bounds what a kill can cut: a write within one page
// reaches the file whole or not at all. Pages of larger machines are
// multiples of it.
inline constexpr std::int64_t kCutPageBytes = 4096;

// Whether n bytes at offset reach into a second page.
constexpr bool SpansPages(std::int64_t offset, std::size_t n) {
    return n > 0 && offset / kCutPageBytes != (offset + static_cast<std::int64_t>(n) - 1) / kCutPageBytes;
}

enum class WriteFault { None, NoRoom, Cut };

// What the faults set for this process make of a write of n bytes at
// offset into fd. A Cut is counted here: the caller must then call CutWrite.
WriteFault WriteFaultAt(int fd, std::int64_t offset, std::size_t n);

// Writes the bytes of the write's first page and kills the process.
[[noreturn]] void CutWrite(int fd, const void* data, std::size_t n, std::int64_t offset);

}  // namespace platform
