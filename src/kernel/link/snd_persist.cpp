// The kernel's writes to the send-counter file zor_snd_persist: a queue
// priority's reset word when it changes, and the request counters every
// 600 ticks, so that a restart draws request pairs newer than any drawn
// before. The file is opened at the first write and kept open; a failed
// write is logged and the kernel goes on.
#include "kernel/link/snd_persist.h"

#include <cstdio>
#include <memory>
#include <string>

#include "kernel/kernel_steps.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/requests/requests_seams.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct PersistFile {
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string path;
};

// The open file of the node's message directory, or null (logged).
std::FILE* OpenPersist(const char* caller) {
    static PersistFile persist;
    const std::string path = JoinPath(Env().MsgDir, kSndPersistFileName);
    if (persist.file && persist.path == path) return persist.file.get();
    persist.file.reset(std::fopen(path.c_str(), "rb+"));
    persist.path = path;
    if (!persist.file) {
        ErrHere(kErrFileOpen);
        WriteSysLog("%s:open file error.", caller);
    }
    return persist.file.get();
}

// Writes bytes at offset and flushes; false after logging which step failed.
bool WriteAt(std::FILE* f, long offset, const void* bytes, std::size_t size, const char* seekError,
             const char* writeError) {
    if (std::fseek(f, offset, SEEK_SET) != 0) {
        ErrHere(kErrFileSeek);
        WriteSysLog("%s", seekError);
        return false;
    }
    if (std::fwrite(bytes, 1, size, f) != size || std::fflush(f) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("%s", writeError);
        return false;
    }
    return true;
}

}  // namespace

int WriteSndPersist(int sndQIdx, int priorityIdx) {
    const MsgShmView& msg = View().Msg;
    if (msg.SndPersist == nullptr || msg.Head == nullptr || sndQIdx < 0 || sndQIdx >= msg.Head->SndQueNum ||
        priorityIdx < 0 || priorityIdx >= kPriorityRowsPerQueue)
        return -1;
    std::FILE* f = OpenPersist("WriteSndPersist");
    if (f == nullptr) return -1;
    const auto& row = reinterpret_cast<const SndPersist*>(msg.SndPersist)[sndQIdx];
    char seekError[96], writeError[128];
    std::snprintf(seekError, sizeof seekError, "WriteSndPersist:seek file error,SndQIdx = %d.", sndQIdx);
    std::snprintf(writeError, sizeof writeError,
                  "WriteSndPersist:write file error, SndQIdx = %d, PriorityIdx = %d.", sndQIdx, priorityIdx);
    const std::int32_t word = row.ResetRcvStatusFlag[priorityIdx];
    return WriteAt(f, static_cast<long>(SndPersistWordOffset(sndQIdx, priorityIdx)), &word, sizeof word, seekError,
                   writeError)
               ? 0
               : -1;
}

int SetResetRcvStatusFlag(int sndQIdx, int priorityIdx, std::int32_t value) {
    const MsgShmView& msg = View().Msg;
    if (msg.SndPersist == nullptr || msg.Head == nullptr || sndQIdx < 0 || sndQIdx >= msg.Head->SndQueNum ||
        priorityIdx < 0 || priorityIdx >= kPriorityRowsPerQueue)
        return -1;
    reinterpret_cast<SndPersist*>(msg.SndPersist)[sndQIdx].ResetRcvStatusFlag[priorityIdx] = value;
    return WriteSndPersist(sndQIdx, priorityIdx);
}

void WriteSndPersistHead() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    std::FILE* f = ctrl == nullptr ? nullptr : OpenPersist("WriteSndPersist");
    if (f == nullptr) return;
    const auto head = SndPersistHeadText(ctrl->Sys.MsgReqTime, ctrl->Sys.MsgReqId);
    WriteAt(f, 0, head.data(), head.size(), "WriteSndPersist:seek file error", "WriteSndPersist:write file error ");
}
