// The kernel's options and its start-up sequence.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/process/spill_sweep.h"
#include "kernel/process/zord.h"
#include "node/attach.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

constexpr int kStartTraceLevel = 4;
constexpr std::int32_t kMinQueSndBlkSize = 1;
constexpr std::int32_t kMaxQueSndBlkSize = 9;
constexpr int kSocketLimit = 2048;
constexpr const char* kUploadEnding = "__UPT__";

// Files of messages that were being received into Buff queues do not
// survive a restart; they may lie in subdirectories of the receive-file
// directory. Links are not followed. False when the directory cannot be
// walked.
bool RemoveBuffTempFiles(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A subdirectory that may not be read is passed over and does not count as a failure.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    bool ok = true;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        // The status of the entry itself, so a link whose name has the ending is not a regular
        // file and stays.
        const fs::file_status status = it->symlink_status(ec);
        // A file that cannot be removed turns the result false, but the walk goes on to the
        // remaining files.
        if (!ec && fs::is_regular_file(status) && EndsWith(it->path().filename().string(), kRcvBuffSuffix) &&
            !fs::remove(it->path(), ec))
            ok = false;
    }
    return ok;
}

// The code goes only into the log line; the result is -1 whatever the code, so callers that need
// another result return it themselves.
int Fail(int code, const char* text) {
    ErrHere(code);
    WriteSysLog("%s", text);
    return -1;
}

}  // namespace

// A missing or unknown option does nothing and gives 0; only a start command that cannot be
// started gives 1.
int ZordOption(const char* option) {
    if (option == nullptr) return 0;
    const std::string arg = option;
    if (arg == "trace") {
        if (Start_Process("zor -n10") < 1) {
            ErrHere(-1);
            WriteSysLog("zord start zor to create resource failed!.");
            return 1;
        }
        // The started command gets two seconds to create the objects before the start-up goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    } else if (arg == "T" && !Env().HomeDir.empty()) {
        // The supervision agent uploads its new program next to the old one;
        // one rename puts it in place, and nothing is removed without a
        // replacement.
        const std::string program = JoinPath(Env().HomeDir, "bin/zorsupervise") + kProgramFileSuffix;
        const std::string upload = program + kUploadEnding;
        std::error_code ec;
        // Without an upload nothing happens. A failed rename lands in ec, leaves the old program
        // where it was and does not stop the kernel.
        if (std::filesystem::is_regular_file(upload, ec)) std::filesystem::rename(upload, program, ec);
    }
    return 0;
}

// The order matters: the environment is checked first, the attach comes before the first use of
// the tables, and the queues are reloaded before the sweep reads them. Failures up to the disk
// checks return -1, the two later ones kZordStartFatal. A missing stop listener or temporary files
// that cannot be removed are only logged.
int ZordStarting() {
    // Taken before anything else, so that a big-packet file written while the start-up runs
    // carries a time no earlier than this and survives the sweep.
    const std::time_t startedAt = std::time(nullptr);
    SetLogPrgId(kPrgKernel);
    if (CheckEnv() != 0) return Fail(-1, "ZordStarting: CheckEnv error");
    SetDbgMode(kDbgAll);
    SetDbgLevel(kStartTraceLevel);
    LogHere('I', 0);
    WriteSysLog("zord start ...");

    KrnlPrgInit();
    if (KrnlPrgStopSetup() != 0) {
        ErrHere(-1);
        WriteSysLog("ZordStarting: stop listener not started");
    }
    if (zoinit(kAttachReadWrite) != 0) return Fail(LastCode(), "ZordStarting: zo_init error");
    InstallKernelHooks();
    InitSipHooks();
    if (AllocSndMem() != 0) return Fail(kErrNoMemory, "ZordStarting: AllocSndMem error\n");

    const MsgShmView& msg = View().Msg;
    // Every queue is checked before the first one is reloaded, so a bad size ends the start with
    // no queue touched. Sizes 1 and 9 pass; 0 and 10 are refused.
    for (int s = 0; s < msg.Head->SndQueNum; ++s) {
        // The block size cuts every message sent: one out of range would
        // build blocks the line cannot carry.
        const std::int32_t blkSize = msg.SendQueue[s].QueSndBlkSize;
        if (blkSize < kMinQueSndBlkSize || blkSize > kMaxQueSndBlkSize) {
            ErrHere(-1);
            WriteSysLog("ZordStarting: send queue [%s] QueSndBlkSize %d not in %d..%d", msg.SendQueue[s].QueSndName,
                        blkSize, kMinQueSndBlkSize, kMaxQueSndBlkSize);
            return -1;
        }
    }
    for (int s = 0; s < msg.Head->SndQueNum; ++s) {
        // Only a negative result is a failure here, whereas the receive queues below fail on
        // anything but 0.
        if (ReLoadSndQue(s) < 0) {
            ErrHere(-1);
            WriteSysLog("ZordStarting: ReLoadSndQ fail[%s]", msg.SendQueue[s].QueSndName);
            return -1;
        }
    }
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
        if (ReLoadRcvQue(r) != 0) {
            ErrHere(-1);
            WriteSysLog("ZordStarting: ReLoadRcvQ fail[%s]", msg.RecvQueue[r].QueRcvName);
            return -1;
        }
    }
    InitTransStat();

    const NodeEnv& env = Env();
    if (JudgeDiskSpace(env.LogDir.c_str()) != 0) {
        LogHere('W', -1);
        WriteSysLog("ZordStarting: find disk space for log not enough.");
        return -1;
    }
    // Both message directories must have room, since either may lie on a different disk from the
    // log.
    for (const std::string* dir : {&env.SndFilesDir, &env.RcvFilesDir}) {
        if (JudgeDiskSpace(dir->c_str()) != 0) {
            LogHere('W', -1);
            WriteSysLog("ZordStarting: find disk space for msg file not enough.");
            return -1;
        }
    }
    if (!RemoveBuffTempFiles(env.RcvFilesDir)) {
        ErrHere(-1);
        WriteSysLog("RmvFilesInDir : Permission denied,Insufficient memory or Directory[%s] not exist",
                    env.RcvFilesDir.c_str());
    }
    // After the reload and the recovered transactions: what the queues hold
    // now is all that was stored.
    const char* node = View().Krnl.Ctrl->Sys.LocalNodeName;
    // Needs the reloaded descriptors: with empty tables, files of stored messages would look
    // unowned and be removed. The count is not needed, as each removal is logged.
    SweepUnstoredBigPackets(env.SndFilesDir, std::string(node, strnlen(node, sizeof View().Krnl.Ctrl->Sys.LocalNodeName)),
                            startedAt);

    KrnlPrgRegister();
    SockStartup();
    // A node that is no gateway skips the cluster set-up altogether.
    if (View().Krnl.Ctrl->Sys.GateWay != 0 && ClusMsgCtl_Init() != 0) {
        Fail(-1, "ZordStarting: ClusMsgCtl_Init fail");
        // The -1 from Fail is dropped on purpose: this value makes the process end with exit code
        // -1, where -1 would give 1.
        return kZordStartFatal;
    }
    LogHere('I', 0);
    WriteSysLog("ZORD check socket, FD_SETSIZE=%d.", kSocketLimit);
    if (DbgHere()) WriteDbgLog(1, kDbgStart, "ZordStarting: init_prim_sock ...");
    init_prim_sock();
    // Runs after the send queues are reloaded and the sockets set up; it is the last step that can
    // stop the start.
    if (LoadAllSndingMsgs() != 0) {
        Fail(-1, "ZordStarting: LoadAllSndingMsgs fail");
        return kZordStartFatal;
    }
    LogHere('I', 0);
    WriteSysLog("zord start OK!");
    return 0;
}
