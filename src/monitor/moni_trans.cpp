// Rolling back the open transaction of an application that died.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "kernel/app_codes.h"
#include "monitor/moni_clean.h"
#include "monitor/moni_loop.h"
#include "monitor/moni_tables.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kRollbackWaitSeconds = 120;
constexpr int32_t kMonitorAnswerType = 0;  // the monitor's program-table slot

// transtat.log, opened once for reading and kept; the kernel rewrites
// records in place, so every read is positioned and sees its writes.
class TransStatFile {
public:
    ~TransStatFile() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() {
        if (fd_ < 0) fd_ = open(Env().TransFile.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_;
    }

private:
    int fd_ = -1;
};

TransStatFile g_transStat;

// Rows whose last rollback request got no answer: it may still wait in
// QOUT, and served after the row went to another login it would roll back
// that login's work. The kernel serves QOUT in order, so the answer to a
// later request for the row tells that every earlier one was served.
std::set<int> g_unanswered;

// Each rollback request gets its own stamp, so an answer that comes after
// an earlier request gave up waiting is not taken for this one.
int32_t NextQueryStamp() {
    static int32_t stamp = static_cast<int32_t>(std::time(nullptr));
    return ++stamp;
}

// Waits for the kernel's answer of the stamp; false on failure or time-out,
// or when the monitor is asked to stop meanwhile.
bool WaitRollbackAnswer(int32_t stamp, APP_QUE* ans) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRollbackWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline && KrnlPrgStopFlag() == 0) {
        // Short waits, so that a stop is noticed.
        if (T_QueRead(View().QAUX, ans, sizeof *ans, kMonitorAnswerType, 1) > 0) {
            if (ans->QueryTime == stamp) return true;
            continue;  // a late answer to an earlier request
        }
        if (LastCode() != kBqsErrNotFound) return false;
    }
    return false;
}

}  // namespace

int ReadTransStat(TransStatRecord* record, int slot) {
    const std::string& path = Env().TransFile;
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
    if (pread(fd, record, sizeof *record, at) != static_cast<ssize_t>(sizeof *record)) {
        ErrHere(1);
        WriteSysLog("Read File [%s] Failed", path.c_str());
        return -1;
    }
    return 0;
}

int TransInfoClear(int row) {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.TransInfo == nullptr || row < 0 || row >= msg.Head->TransNum) return 0;
    const auto* trans = reinterpret_cast<const Trans_Info_Tbl*>(msg.TransInfo + static_cast<size_t>(row) * kTransInfoSize);
    const bool unanswered = g_unanswered.contains(row);
    if (!unanswered && !TransRowHoldsAnything(*trans)) return 0;

    TransStatRecord record{};
    if (ReadTransStat(&record, row) != 0) record = {};
    // A commit under way is the kernel's to finish.
    if (!unanswered && record.Operation == kTransOpCommit) return 0;

    APP_QUE ans{};
    T_QueRead(View().QAUX, &ans, sizeof ans, kMonitorAnswerType, 0);  // a stale answer

    APP_QUE req{};
    req.mtype = kQueMtypeRequest;
    req.rtype = kMonitorAnswerType;
    req.RgsLoc = row;
    req.Command = AQCMD_ROLLBACK;
    req.TxFlag = static_cast<int32_t>(record.State);
    req.timeout = kRollbackWaitSeconds;
    req.bufHead = req.bufTail = kNoLink;  // no data
    req.QueryTime = NextQueryStamp();
    if (T_QueWrite(View().QOUT, &req, sizeof req) != 0) {
        ErrHere(-1);
        WriteSysLog("TransInfoClear:write qout fail!");
        return -1;
    }
    g_unanswered.insert(row);
    if (!WaitRollbackAnswer(req.QueryTime, &ans)) {
        ErrHere(5);
        WriteSysLog("TransInfoClear:read qaux fail!");
        return -1;
    }
    g_unanswered.erase(row);
    if (ans.Command != kAnsRollbackOk) {
        ErrHere(5);
        WriteSysLog("TransInfoClear fail!");
        return -1;
    }
    if (DbgHere()) WriteDbgLog(1, kDbgMoni, "TransInfoClear ok!");
    return 0;
}
