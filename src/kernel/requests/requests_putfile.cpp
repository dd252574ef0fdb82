#include "kernel/requests/requests_putfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_filecopy.h"
#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/requests/requests_common.h"
#include "node/env.h"
#include "node/filenames.h"
#include "node/msgdes_lookup.h"
#include "public/ipc.h"

namespace {

struct HeldPut {
    APP_QUE request;
    DataUnit first;  // the copy the request's checks made
    FinishedCopy copy;
};

// Copies the bytes only: it touches no table and logs nothing, since
// neither is safe off the loop's thread. A finished copy wakes the loop as
// a request does.
class Copier {
public:
    ~Copier() {
        if (thread_.joinable()) {
            thread_.request_stop();
            wake_.notify_all();
            thread_.join();
        }
        for (const HeldPut& put : done_)
            if (put.copy.error == 0) unlink(put.copy.temp.c_str());
    }

    void Submit(HeldPut put) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(put));
        }
        if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
        wake_.notify_one();
    }

    std::vector<HeldPut> TakeDone() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(done_, {});
    }

private:
    void Run(std::stop_token stop) {
        for (;;) {
            HeldPut put;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
                if (stop.stop_requested()) return;
                put = std::move(jobs_.front());
                jobs_.pop_front();
            }
            put.copy.error = Copy(put.copy);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                done_.push_back(std::move(put));
            }
            T_Mutex_SemV_6(kQueMtypeRequest);
        }
    }

    static int Copy(const FinishedCopy& copy) {
        const int in = open(copy.source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return errno;
        struct stat st;
        if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(in);
            return EIO;
        }
        // A temporary left by a kernel killed while copying is stale.
        unlink(copy.temp.c_str());
        const int out = open(copy.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (out < 0) {
            const int error = errno;
            close(in);
            return error;
        }
        int error = CopyFileBytes(in, out, st.st_size);
        close(in);
        if (close(out) != 0 && error == 0) error = errno;
        if (error != 0) unlink(copy.temp.c_str());
        return error;
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<HeldPut> jobs_;
    std::vector<HeldPut> done_;
    std::jthread thread_;  // last: stopped before the queues go
};

Copier& TheCopier() {
    static Copier copier;
    return copier;
}

// Targets of the held puts: a second put to the same target is handled at
// once and finds the name free or taken as it would without the first.
std::vector<std::string>& HeldTargets() {
    static std::vector<std::string> targets;
    return targets;
}

// The source and target paths of a put of a file message to copy into a
// local receive queue; false when the put is not such a put.
bool CopiedFilePaths(const APP_QUE& request, const DataUnit& first, std::string& source, std::string& target) {
    if (request.Command != AQCMD_PUT || !HasChain(request)) return false;
    if (first.Len < kZorMsgInfoSize || first.Len > kUnitDataSize) return false;
    ZORMSG_INFO info;
    std::memcpy(&info, first.data, sizeof info);
    ForceInfoTerminators(info);
    if (info.MsgType != FILE_MSG || info.RemoveFileFlag == 1 || info.BigPktFlag == 1) return false;
    if (GetRcvQIndex(info.QueName) < 0) return false;
    std::string content(first.data + kZorMsgInfoSize, static_cast<std::size_t>(first.Len - kZorMsgInfoSize));
    char from[kUnitDataSize + 1];
    char name[kFilePathSize];
    if (ParseFileNames(content.data(), static_cast<int>(content.size()), from, name, nullptr) != 0 ||
        from[0] == '\0' || name[0] == '\0' || CheckPeerFileName(name) != 0)
        return false;
    source = IsFullPath(from) ? std::string(from) : JoinPath(Env().SndFilesDir, from);
    target = RcvFilePath(Env().RcvFilesDir, name);
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kBigFileCopy) return false;
    return !PathTaken(target) && PrepareDir(Env().RcvFilesDir.c_str(), name) == 0;
}

}  // namespace

bool HoldPutForFileCopy(const APP_QUE& request, const DataUnit& first) {
    std::string source;
    std::string target;
    if (!CopiedFilePaths(request, first, source, target)) return false;
    auto& held = HeldTargets();
    if (std::find(held.begin(), held.end(), target) != held.end()) return false;
    held.push_back(target);
    TheCopier().Submit({request, first, {source, target, target + ".zorc!", 0}});
    return true;
}

void FinishHeldPuts() {
    for (HeldPut& put : TheCopier().TakeDone()) {
        auto& held = HeldTargets();
        held.erase(std::remove(held.begin(), held.end(), put.copy.target), held.end());
        OfferFinishedCopy(std::move(put.copy));
        HandlePut(put.request, put.first);
        DropFinishedCopy();
    }
}

bool HeldPutsPending() { return !HeldTargets().empty(); }
