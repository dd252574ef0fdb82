// Creating a queue's descriptor and data files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "node/env.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

constexpr int kRecordsPerWrite = 64;

// Creates (or empties) the file and writes n copies of one record, in runs;
// keeps it open in *fd.
int CreateFilled(const char* path, int* fd, int n, const void* record, size_t size) {
    // A count of 0 is allowed and leaves an empty file.
    if (path == nullptr || fd == nullptr || n < 0) return -1;
    const int file = Zor_open(path, O_RDWR | O_CREAT | O_TRUNC);
    if (file < 0) {
        ErrHere(kErrFileCreate);
        WriteSysLog("CreatFile [%s] err", path);
        return -1;
    }
    std::vector<char> run(size * kRecordsPerWrite);
    // The run is filled once and serves every write, since all records are alike.
    for (int k = 0; k < kRecordsPerWrite; ++k)
        std::copy_n(static_cast<const char*>(record), size, run.begin() + static_cast<ptrdiff_t>(k * size));
    for (int done = 0; done < n;) {
        // The last run may be shorter: 150 records go out as 64, 64 and 22.
        const int count = std::min(kRecordsPerWrite, n - done);
        if (WriteAt(file, run.data(), size * static_cast<size_t>(count),
                    static_cast<int64_t>(done) * static_cast<int64_t>(size)) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("WriteFile [%s] err", path);
            // Removes the partly filled file, so that no short one stays under the path. The
            // caller's *fd is set only after the last run and keeps its old value here.
            close(file);
            unlink(path);
            return -1;
        }
        done += count;
    }
    *fd = file;
    return 0;
}

}  // namespace

int CreatFile(const char* path, int* fd, int n) {
    MsgDes empty;
    // Clearing by memset also zeroes any padding, so the bytes written are all defined.
    std::memset(&empty, 0, sizeof empty);
    return CreateFilled(path, fd, n, &empty, sizeof empty);
}

int CreatDataFile(const char* path, int* fd, int n) {
    DataUnit empty;
    std::memset(&empty, 0, sizeof empty);
    // The links need -1 after the clearing, as a 0 would name unit 0 as a neighbour.
    empty.Prev = -1;
    empty.Next = -1;
    return CreateFilled(path, fd, n, &empty, sizeof empty);
}

std::string QueueFilePath(const char* prefix, const char* queName) {
    std::string name = std::string(prefix ? prefix : "") + (queName ? queName : "");
    // Only the prefix and queue name are rewritten, before the directory is joined on:
    // "zor_sndmsg_" with "A*B?" gives "zor_sndmsg_A_B_".
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '*' || c == '?'; }, '_');
    return JoinPath(Env().MsgDir, name);
}
