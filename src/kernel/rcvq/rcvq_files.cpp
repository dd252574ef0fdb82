#include "kernel/rcvq/rcvq_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "node/log.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace {

enum class Kind { Des, Data };

struct MsgFile {
    bool used = false;
    QueSide side = QueSide::Snd;
    int que = -1;
    int des = -1;
    int fd = -1;
};

std::mutex g_mutex;
std::map<std::pair<int, int>, int> g_queFds;  // {side * 2 + kind, queue} -> fd
std::vector<MsgFile> g_msgFiles;

// The shared path and handle word of a queue's file; false when the queue is
// not in the attached segment.
bool QueFileFields(QueSide side, int queIdx, Kind kind, std::string& path, int32_t*& handle) {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || queIdx < 0) return false;
    if (side == QueSide::Snd) {
        if (msg.SndQ == nullptr || queIdx >= msg.Head->SndQueNum) return false;
        SND_Q& q = msg.SndQ[queIdx];
        const char* field = kind == Kind::Des ? q.MsgDesFile : q.DataFile;
        path.assign(field, strnlen(field, kFilePathSize));
        handle = kind == Kind::Des ? &q.MsgDesFileHandle : &q.DataFileHandle;
    } else {
        if (msg.RcvQTbl == nullptr || queIdx >= msg.Head->RcvQueNum) return false;
        RcvQ& q = msg.RcvQTbl[queIdx];
        const char* field = kind == Kind::Des ? q.MsgDesFile : q.DataFile;
        path.assign(field, strnlen(field, kFilePathSize));
        handle = kind == Kind::Des ? &q.MsgDesFileHandle : &q.DataFileHandle;
    }
    return true;
}

int QueFd(QueSide side, int queIdx, Kind kind) {
    std::lock_guard lock(g_mutex);
    const std::pair key{static_cast<int>(side) * 2 + static_cast<int>(kind), queIdx};
    if (const auto found = g_queFds.find(key); found != g_queFds.end()) return found->second;

    std::string path;
    int32_t* handle = nullptr;
    // Descriptors are records rewritten in place: their file has a slot that
    // keeps a record a kill cuts whole.
    const bool named = QueFileFields(side, queIdx, kind, path, handle) && !path.empty();
    const int fd = !named ? -1 : kind == Kind::Des ? OpenRecordFile(path.c_str()) : Zor_open(path.c_str(), O_RDWR);
    if (fd < 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog(kind == Kind::Data ? "open data file error: filename = [%s]."
                                       : "open msg des file error: filename = [%s].",
                    path.c_str());
        return -1;
    }
    // The data file is mapped: its units are written whole before a
    // descriptor names them, so a store that a kill cuts short is never read.
    // A descriptor is rewritten in place, and a kill can cut a copy into a
    // mapping anywhere, where the slot keeps a write cut between two pages
    // whole. A file that cannot be mapped is read and written through fd.
    if (kind == Kind::Data) MapQueueFile(fd);
    g_queFds.emplace(key, fd);
    *handle = queIdx + 1;
    return fd;
}

}  // namespace

int QueDataFd(QueSide side, int queIdx) { return QueFd(side, queIdx, Kind::Data); }
int QueDesFd(QueSide side, int queIdx) { return QueFd(side, queIdx, Kind::Des); }

int32_t KeepMsgFile(QueSide side, int queIdx, int desIdx, int fd) {
    std::lock_guard lock(g_mutex);
    size_t index = 0;
    while (index < g_msgFiles.size() && g_msgFiles[index].used) ++index;
    if (index == g_msgFiles.size()) {
        if (index >= INT32_MAX) {
            close(fd);
            return -1;
        }
        g_msgFiles.emplace_back();
    }
    g_msgFiles[index] = {true, side, queIdx, desIdx, fd};
    return static_cast<int32_t>(index);
}

int MsgFileFd(QueSide side, int queIdx, int desIdx, int32_t fileFp) {
    std::lock_guard lock(g_mutex);
    if (fileFp < 0 || static_cast<size_t>(fileFp) >= g_msgFiles.size()) return -1;
    const MsgFile& f = g_msgFiles[static_cast<size_t>(fileFp)];
    return f.used && f.side == side && f.que == queIdx && f.des == desIdx ? f.fd : -1;
}

bool MsgFileHeld(QueSide side, const char* path) {
    struct stat named {};
    if (stat(path, &named) != 0) return false;
    std::lock_guard lock(g_mutex);
    for (const MsgFile& f : g_msgFiles) {
        struct stat open {};
        if (f.used && f.side == side && fstat(f.fd, &open) == 0 && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino)
            return true;
    }
    return false;
}

void CloseMsgFile(QueSide side, int queIdx, int desIdx, int32_t& fileFp) {
    {
        std::lock_guard lock(g_mutex);
        if (fileFp >= 0 && static_cast<size_t>(fileFp) < g_msgFiles.size()) {
            MsgFile& f = g_msgFiles[static_cast<size_t>(fileFp)];
            if (f.used && f.side == side && f.que == queIdx && f.des == desIdx) {
                close(f.fd);
                f = MsgFile{};
            }
        }
    }
    fileFp = -1;
}

void CloseQueFiles(QueSide side, int queIdx) {
    std::lock_guard lock(g_mutex);
    for (const Kind kind : {Kind::Des, Kind::Data}) {
        const auto found = g_queFds.find({static_cast<int>(side) * 2 + static_cast<int>(kind), queIdx});
        if (found == g_queFds.end()) continue;
        UnmapQueueFile(found->second);
        CloseRecordFile(found->second);
        g_queFds.erase(found);
    }
}

void CloseAllQueFiles() {
    std::lock_guard lock(g_mutex);
    for (auto& [key, fd] : g_queFds) {
        UnmapQueueFile(fd);
        CloseRecordFile(fd);
        std::string path;
        int32_t* handle = nullptr;
        const auto side = key.first / 2 == 0 ? QueSide::Snd : QueSide::Rcv;
        const auto kind = key.first % 2 == 0 ? Kind::Des : Kind::Data;
        if (QueFileFields(side, key.second, kind, path, handle)) *handle = 0;
    }
    g_queFds.clear();
    for (MsgFile& f : g_msgFiles)
        if (f.used) close(f.fd);
    g_msgFiles.clear();
}
