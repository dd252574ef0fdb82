/*
 * Lists paths by kind and, when a transaction or session ends, either unlinks them or merely drops
 * them from the list.
 */
#include "clibroker/thin_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clibroker/clilog.h"
#include "node/err_codes.h"

namespace clibroker {
namespace {

bool Matches(int kind, int wanted) { return wanted == kKeptAll || kind == wanted; }

}  // namespace

void KeptFiles::Add(std::string path, int kind) { files_.push_back({std::move(path), kind}); }

void KeptFiles::Delete(int kind) {
    for (const Kept& file : files_) {
        if (!Matches(file.kind, kind)) continue;
        if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_DeleteFName[], filename=%s", file.path.c_str());
        // A file that is already gone counts as deleted; another failure is logged and the loop
        // goes on.
        if (unlink(file.path.c_str()) != 0 && errno != ENOENT) {
            CliErrHere(kErrDeleteFile);
            CliErrLog("SessionAgent_DeleteFName: delete file (%s) failed", file.path.c_str());
        }
    }
    // Entries go even when their unlink failed, so the delete is not tried again.
    Forget(kind);
}

void KeptFiles::Forget(int kind) {
    std::erase_if(files_, [kind](const Kept& file) { return Matches(file.kind, kind); });
}

}  // namespace clibroker
