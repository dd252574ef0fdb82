/*
 * Reads a state file at given offsets and replaces it as a whole. Open must have returned Open
 * before size or Read mean anything.
 */
#include "zor/zor_statefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_replace.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

constexpr mode_t kStateFileMode = 0660;

}  // namespace

StateFileReader::~StateFileReader() {
    if (fd_ >= 0) Zor_close(fd_);
}

StateFileReader::Result StateFileReader::Open(const std::string& path) {
    fd_ = Zor_open(path.c_str(), O_RDONLY);
    if (fd_ < 0 && errno == ENOENT) {
        const std::string backup = path + ".bak";
        // Tried only when the file itself is missing, so a backup never overwrites an existing
        // file. If the rename fails for a reason other than a missing backup, fd_ is still
        // negative and the result is Failed, not Absent, so the caller does not start with empty
        // state.
        if (std::rename(backup.c_str(), path.c_str()) == 0) {
            LogHere('W', 0);
            WriteSysLog("restored [%s] from [%s].", path.c_str(), backup.c_str());
            fd_ = Zor_open(path.c_str(), O_RDONLY);
        } else if (errno == ENOENT) {
            errno = ENOENT;
            return Result::Absent;
        }
    }
    if (fd_ < 0) return Result::Failed;
    size_ = Zor_lseek64(fd_, 0, SEEK_END);
    if (size_ < 0) return Result::Failed;
    return Result::Open;
}

bool StateFileReader::Read(void* buffer, std::size_t n, std::int64_t offset) const {
    return ReadAt(fd_, buffer, n, offset) == 0;
}

bool ReplaceStateFile(const std::string& path, std::string_view content) {
    return ReplaceFileContent(path.c_str(), content, kStateFileMode) == ReplaceResult::Ok;
}
