#include "api/file_keep.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "node/filenames.h"
#include "node/log.h"

namespace {

thread_local ReceivedFileKeep* t_keep = nullptr;

constexpr std::string_view kKeepPrefix = ".keep_";

// Beside the file, named for the message, so that a keep a get left
// behind never passes for the file of another message.
std::string KeepPathOf(const std::string& path, const ZORMSG_INFO& info) {
    const std::string node(info.SrcNode, strnlen(info.SrcNode, sizeof info.SrcNode));
    const std::string name = std::string(kKeepPrefix) + BigPktName(node, info.MsgId);
    if (name.find('/') != std::string::npos) return {};
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// The keep's bytes under the file's name again, and no keep left. rename
// does nothing when both names are links of one file already, hence the
// unlink. 0, or -1 with errno.
int Restore(const std::string& keep, const std::string& path) {
    if (std::rename(keep.c_str(), path.c_str()) != 0) return errno == ENOENT ? 0 : -1;
    if (unlink(keep.c_str()) != 0 && errno != ENOENT) return -1;
    return 0;
}

void LogFailure(const char* what, const std::string& keep) {
    const int err = errno;
    ErrHere(kZorErrWriteFile);
    WriteSysLog("%s [%s] error, errno=%d", what, keep.c_str(), err);
}

}  // namespace

ReceivedFileKeep::ReceivedFileKeep(const TakenDeferral& deferral) : deferral_(deferral), outer_(t_keep) {
    t_keep = this;
}

ReceivedFileKeep::~ReceivedFileKeep() { t_keep = outer_; }

void ReceivedFileKeep::PutBack() {
    if (keep_.empty()) return;
    if (Restore(keep_, path_) != 0) LogFailure("put back the received file from", keep_);
    keep_.clear();
}

void ReceivedFileKeep::Drop() {
    if (keep_.empty()) return;
    if (unlink(keep_.c_str()) != 0 && errno != ENOENT) LogFailure("remove the kept received file", keep_);
    keep_.clear();
}

int KeepReceivedFile(ZOR_ID* id, const std::string& path, const ZORMSG_INFO& info) {
    ReceivedFileKeep* scope = t_keep;
    if (scope != nullptr && scope->started_) return 0;
    const std::string keep = KeepPathOf(path, info);
    if (keep.empty()) return ApiFail(id, kZorErrFileName, "zor_getmsg:SrcNode [%.20s] is invalid!", info.SrcNode);
    if (Restore(keep, path) != 0)
        return ApiFail(id, kZorErrWriteFile, "zor_getmsg:put back [%s] fail, errno=%d", keep.c_str(), errno);
    if (scope == nullptr) return 0;
    scope->started_ = true;
    if (!scope->deferral_.Kept(nullptr)) return 0;
    if (link(path.c_str(), keep.c_str()) != 0)
        return ApiFail(id, kZorErrWriteFile, "zor_getmsg:keep [%s] fail, errno=%d", path.c_str(), errno);
    scope->path_ = path;
    scope->keep_ = keep;
    return 0;
}
