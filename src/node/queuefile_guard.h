// The two halves of WriteAt (queuefile_io.cpp, queuefile_guard.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// A write into a file opened with OpenRecordFile that reaches into a second
// page, through the file's slot: true when it was (result then 0 or -1 with
// errno), false when the write is not one to guard.
bool GuardedWriteAt(int fd, const void* buffer, size_t n, int64_t offset, int& result);
// The write itself: into the mapping of a mapped file, else with pwrite
// until all n bytes went. 0, or -1 with errno (ENOSPC for a write that
// moved nothing).
int PlainWriteAt(int fd, const void* buffer, size_t n, int64_t offset);
