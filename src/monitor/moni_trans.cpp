// Rolling back the open transaction of an application that died.
#include <fcntl.h>
#include <unistd.h>

#include "monitor/moni_clean.h"
#include "monitor/moni_loop.h"
#include "monitor/moni_tables.h"
#include "node/env.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// transtat.log, opened once for reading and kept; the kernel rewrites
// records in place, so every read is positioned and sees its writes.
class TransStatFile {
public:
    ~TransStatFile() {
        if (fd_ >= 0) close(fd_);
    }
    // A failed open leaves fd_ at -1, so the next call tries again; a file that appears later is
    // then picked up.
    int fd() {
        if (fd_ < 0) fd_ = open(Env().TransFile.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_;
    }

private:
    int fd_ = -1;
};

TransStatFile g_transStat;

}  // namespace

// Slot is a registration row index, and the record of row n starts n records into the file.
// Returns 0 or -1, with each failure logged; after a failed read the caller must not use what is
// in record.
int ReadTransStat(TransStatRecord* record, int slot) {
    const std::string& path = Env().TransFile;
    // The span is empty while the monitor is not attached, so every slot is refused then.
    if (slot < 0 || static_cast<size_t>(slot) >= MoniRgsRows().size()) {
        ErrHere(1);
        WriteSysLog("Read File [%s] loc too big", path.c_str());
        return -1;
    }
    const int fd = g_transStat.fd();
    if (fd < 0) {
        ErrHere(1);
        WriteSysLog("Open File [%s] Failed", path.c_str());
        return -1;
    }
    const off_t at = static_cast<off_t>(slot) * static_cast<off_t>(sizeof *record);
    // A short read, as at the end of the file, counts as a failure just like an error.
    if (pread(fd, record, sizeof *record, at) != static_cast<ssize_t>(sizeof *record)) {
        ErrHere(1);
        WriteSysLog("Read File [%s] Failed", path.c_str());
        return -1;
    }
    return 0;
}

// With kept set, neither an empty transaction row nor a commit under way stops the request.
RollbackStep AskRollback(RollbackRequests& rollbacks, int row, bool kept) {
    // A request still out for this row is reported as asked, so calling again does not send a
    // second one.
    if (rollbacks.Out(row)) return RollbackStep::kAsked;
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.TransInfo == nullptr || row < 0 || row >= msg.Head->TransNum)
        return RollbackStep::kNotNeeded;
    const auto* trans = reinterpret_cast<const Trans_Info_Tbl*>(msg.TransInfo + static_cast<size_t>(row) * kTransInfoSize);
    if (!kept && !TransRowHoldsAnything(*trans)) return RollbackStep::kNotNeeded;

    TransStatRecord record{};
    // A failed read may have filled part of the record. It is cleared, so a request made without
    // the file carries state 0.
    if (ReadTransStat(&record, row) != 0) record = {};
    // A commit under way is the kernel's to finish.
    if (!kept && record.Operation == kTransOpCommit) return RollbackStep::kNotNeeded;
    return rollbacks.Ask(row, static_cast<int32_t>(record.State)) ? RollbackStep::kAsked : RollbackStep::kFailed;
}

// Takes the answer for the row and is true for kRolledBack alone. A refusal and a missing answer
// both give false and differ in the log line.
bool RolledBack(RollbackRequests& rollbacks, int row) {
    switch (rollbacks.TakeAnswer(row)) {
        case RollbackRequests::Answer::kRolledBack:
            if (DbgHere()) WriteDbgLog(1, kDbgMoni, "TransInfoClear ok!");
            return true;
        case RollbackRequests::Answer::kRefused:
            ErrHere(5);
            WriteSysLog("TransInfoClear fail!");
            return false;
        case RollbackRequests::Answer::kNone:
            break;
    }
    ErrHere(5);
    WriteSysLog("TransInfoClear:read qaux fail!");
    return false;
}
