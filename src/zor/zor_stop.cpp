/*
 * Takes a node down in one of two ways that share their ending: NodeStop raises the stop flag and
 * waits for the registered applications to leave, NodeAbort raises it and ends them. Both then go
 * through CommonStop, which stops the node's programs before it releases segments, queues and
 * semaphores. The steps share the mapped segments through View(), so the API segment must be open
 * before its rows are read and the kernel segment before StopKrnlPrograms runs. Processes are
 * matched by pid together with a recorded start time, so that a reused pid is not mistaken for a
 * program of the node.
 */
#include "zor/zor_stop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "node/attach.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/ipcwrap.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "node/signals.h"
#include "platform/named_object.h"
#include "platform/object_names.h"
#include "platform/shared_memory.h"
#include "public/ipc.h"
#include "zor/zor_confirm.h"
#include "zor/zor_programs.h"

namespace {

constexpr int kStopSignal = 0;
// With kStopPollMs this gives a program about 5 seconds to end by itself: 100 polls of 50 ms.
constexpr int kStopPolls = 100;
constexpr int kStopPollMs = 50;
constexpr int kApWaitStepSeconds = 3;
// The broker's stop form waits up to 30 s for the broker to end; the kernel
// is stopped only after it, so that no session outlives the kernel.
constexpr int kCliBrokerStopChecks = 31;

const char* Key() { return Env().IpcKeyPath.c_str(); }

void Trace(const char* text) {
    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "%s", text);
}

void Info(const char* text) {
    LogHere('I', 0);
    WriteSysLog("%s", text);
}

void Error(const char* text) {
    ErrHere(-1);
    WriteSysLog("%s", text);
}

void Print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Opens a segment of the node read-write and points the view into it.
bool OpenSegment(char id, int (*map)(void*)) {
    void* address = Zor_ShmOpen(Key(), id, kShmReadWrite);
    if (address == nullptr) return false;
    if (map(address) == 0) return true;
    // A segment that opened but could not be mapped is closed again, so a false return leaves
    // nothing for the caller to release.
    Zor_ShmClose(address);
    return false;
}

std::span<PrgRgsRow> LocalRows() {
    const ApiShmView& api = View().Api;
    // Without a mapped API segment the span is empty, and callers loop over nothing instead of
    // reading a null header.
    if (api.Head == nullptr) return {};
    return {api.AllPrgRgs, static_cast<std::size_t>(api.Head->ProcessNum)};
}

// The client broker serves remote sessions beside the monitor; its own stop
// command ends it, whether the monitor still runs or not.
int StopClientBroker() {
    const std::string command = ProgramCommand("zorclibroker", "-cstop");
    // An empty command leaves pid at 0 and so takes the same error path as a failed start.
    const int pid = command.empty() ? 0 : Start_Process(command.c_str());
    if (pid <= 0) {
        ErrHere(1);
        WriteSysLog("Start_Process [%s] error", command.c_str());
        return -1;
    }
    // The pid is that of the stop command, not of the broker. 31 * 10 polls of 100 ms give it
    // about 31 seconds, one more than its own longest wait.
    for (int i = 0; i < kCliBrokerStopChecks * 10 && Check_Process(pid) == 0; ++i) SleepMs(100);
    return 0;
}

// Releases the three queues and the buffer-queue system when they are still
// there (a process outside the node's programs holds them).
int DeleteQueues() {
    // A buffer-queue system that does not open counts as already gone, which is success.
    if (T_OpenBqs(Key(), kBqsKey) != 0) return 0;
    int result = 0;
    for (char key : {kQinKey, kQoutKey, kQauxKey}) {
        const int handle = T_QueOpen(Key(), key);
        if (handle < 0) {
            ErrHere(LastCode());
            WriteSysLog("KrnlQueDelete: T_QueOpen error, [%s]-%c.", Key(), key);
            // The failure is remembered, but the remaining queues and the system itself are still
            // deleted.
            result = -1;
            continue;
        }
        T_QueDelete(handle);
    }
    T_DeleteBqs();
    return result;
}

// A node whose objects this user may not open cannot be stopped from here,
// and must not be reported stopped; one whose objects are gone has nothing
// left to stop.
bool NodeReachable() {
    const auto name = platform::KernelObjectName(Key(), "SHM", kKrnlShmId);
    platform::SharedMemory probe;
    const platform::IpcStatus status =
        name ? platform::SharedMemory::Open(*name, platform::ShmAccess::kReadWrite, &probe)
             : platform::IpcStatus::kBadArgument;
    if (status == platform::IpcStatus::kOk || status == platform::IpcStatus::kNotFound) return true;
    // Saved at once, because the logging calls below may change errno before it is printed.
    const int cause = errno;
    ErrHere(MapIpcErr(kIpcOpenFailed));
    WriteSysLog("Cannot reach the node's objects, [%s]-%c: %s", Key(), kKrnlShmId, std::strerror(cause));
    return false;
}

void ReleaseSem() {
    // The set is opened only to be closed again; one that does not open is passed over without an
    // error.
    const int set = Zor_SemOpen(Key(), kSemId, kSemMembers);
    if (set >= 0) Zor_SemClose(set);
}

void ReleaseSegment(char id) {
    if (void* address = Zor_ShmOpen(Key(), id, kShmReadOnly)) Zor_ShmClose(address);
}

}  // namespace

int StopKrnlProcess(KrnlPrgSlot& slot) {
    const int pid = slot.Pid;
    T_SendSignal(kStopSignal, pid);
    // Pid and start time are checked together, so the wait also ends when the pid has passed to
    // another process.
    for (int i = 0; i < kStopPolls && RowProcessAlive(pid, slot.StartTime); ++i) SleepMs(kStopPollMs);
    int result = 0;
    if (RowProcessAlive(pid, slot.StartTime)) {
        ErrHere(1);
        WriteSysLog("StopKrnlProcess not stop OK, %d", pid);
        if (!EndRowProcess(pid, slot.StartTime)) result = -1;
    }
    // A program that had to be ended by force still counts as stopped. Only when that fails too
    // does the slot keep its pid, so that a later stop can find the program again.
    if (result == 0) slot.Pid = 0;
    return result;
}

int StopKrnlPrograms(int startMode) {
    // Dereferenced without a check: the caller must have mapped the kernel segment, as CommonStop
    // does.
    KrnlCtrl& ctrl = *View().Krnl.Ctrl;
    KrnlPrgSlot* slots = ctrl.KrnlPrgTbl;
    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "T_SendSignal moni=%d ...", slots[kPrgMonitor].Pid);
    // When the broker's stop command cannot be started, the function returns before any slot is
    // touched.
    if (ctrl.Sys.ClientFlag == 1 && StopClientBroker() != 0) return -1;
    int result = 0;
    for (int i = 0; i < kKrnlPrgSlots; ++i) {
        if (i == kPrgSupervise && startMode == kStartModeTrace) continue;
        KrnlPrgSlot& slot = slots[i];
        if (i > kPrgMonitor && DbgHere()) WriteDbgLog(4, kDbgAttach, "T_SendSignal idx=%d pid=%d ...", i, slot.Pid);
        if (slot.Pid == 0) continue;
        // A pid whose process is gone, that a later process took over, or
        // that runs under another user is only forgotten, never signalled.
        if (!SameRowProcess(slot.Pid, slot.StartTime)) {
            slot.Pid = 0;
            continue;
        }
        // One program that does not stop makes the result -1 but does not keep the later slots
        // from being stopped.
        if (StopKrnlProcess(slot) != 0) result = -1;
    }
    return result;
}

bool RaiseStopFlag() {
    // On success the segment stays mapped for CheckApStop or ApStop. On failure both commands skip
    // the applications and go straight to CommonStop.
    if (!OpenSegment(kApiShmId, MapApiShm)) return false;
    View().Api.Head->StopFlag = 1;
    return true;
}

int CheckApStop(int waitSeconds) {
    Trace("CheckApStop ...");
    // Counts the sleeps, not the clock. With waitSeconds 10 the rows are checked at 0, 3, 6, 9 and
    // 12, and -1 is returned at 12; with 0 they are checked once, without sleeping.
    for (int waited = 0;; waited += kApWaitStepSeconds) {
        bool alive = false;
        // A row whose process has died without freeing it does not hold up the stop.
        for (const PrgRgsRow& row : LocalRows()) alive = alive || (row.PID != -1 && RowProcessAlive(row.PID, row.LoginTime));
        if (!alive) return 0;
        if (waited >= waitSeconds) return -1;
        SleepMs(kApWaitStepSeconds * 1000);
    }
}

int ApStop() {
    if (DbgHere())
        WriteDbgLog(4, kDbgAttach, "ApStop rptr=%x ...", static_cast<unsigned>(View().Api.Layout[ApiTable::AllPrgRgs]));
    const auto rows = LocalRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PrgRgsRow& row = rows[i];
        if (row.PID == -1) continue;
        if (DbgHere()) WriteDbgLog(4, kDbgAttach, "StopApp kill idx=%d pid=%d", static_cast<int>(i), row.PID);
        if (!SameRowProcess(row.PID, row.LoginTime)) {
            // The pid no longer belongs to the process that registered, so the row is freed and
            // nothing is ended.
            row.PID = -1;
            continue;
        }
        if (!EndRowProcess(row.PID, row.LoginTime)) {
            ErrHere(1);
            WriteSysLog("StopApp kill error, pid=%d", row.PID);
            continue;
        }
        row.PID = -1;
    }
    return 0;
}

int CommonStop(int startMode) {
    int result = 0;
    // A kernel segment that does not open is no failure: there are no programs to stop through it,
    // and the releases below still run.
    if (OpenSegment(kKrnlShmId, MapKrnlShm)) {
        const System& sys = View().Krnl.Ctrl->Sys;
        // Handed over while the kernel segment is still mapped, since sys points into it and
        // KrnlShmClose comes before DeleteQueues.
        BqsSetSessionCounts(sys.ProcessNum, sys.ZcliProcNum);
        if (StopKrnlPrograms(startMode) != 0) result = -1;
    }
    Trace("MsgShmDelete ...");
    ReleaseSegment(kMsgShmId);
    Trace("ApiShmDelete ...");
    ApiShmClose();
    Trace("KrnlShmDelete ...");
    KrnlShmClose();
    Trace("KrnlQueDelete ...");
    if (DeleteQueues() != 0) result = -1;
    Trace("ZORSemDelete ...");
    ReleaseSem();
    // A program that had to be ended could not let go of its objects.
    platform::SweepStaleObjects();
    return result;
}

int NodeStop(const ZorOptions& options) {
    Info("ZOR is stoping quiescently.....");
    ResetIpcHandles();
    Zor_IPCInit();
    // A refusal returns before the stop flag is raised, so the node runs on unchanged.
    if (!options.NoPrompt && !ConfirmStop()) return -1;
    if (!NodeReachable()) {
        Error("ZOR Quiescence stop failed!!!\n\n");
        Print("ZOR Quiescence stop failed!!!\n\n");
        return -1;
    }
    if (RaiseStopFlag() && CheckApStop(options.ApWaitSeconds) != 0) {
        std::printf("After %ds,still have AP alive,stop it manually!\n", options.ApWaitSeconds);
        std::printf("then try [zor -cstop] again !\n");
        // CommonStop, which would close the API segment, is not reached on this path, so it is
        // closed here. The node's programs have not been stopped.
        ApiShmClose();
        Error("ZOR Quiescence stop failed!!!\n\n");
        Print("ZOR Quiescence stop failed!!!\n\n");
        return -1;
    }
    if (CommonStop(options.StartMode) != 0) {
        Error("ZOR Quiescence stop failed!!!\n\n");
        Print("ZOR Quiescence stop failed!!!\n\n");
        return -1;
    }
    Info("ZOR Quiescence stop OK!!!\n\n");
    Print("ZOR Quiescence stop OK!!!\n\n");
    return 0;
}

int NodeAbort(const ZorOptions& options) {
    Info("ZOR now stoping forcibly .....");
    ResetIpcHandles();
    Zor_IPCInit();
    if (!options.NoPrompt && !ConfirmStop()) return -1;
    if (!NodeReachable()) {
        Error("ZOR stop failed!!!\n");
        Print("ZOR stop failed!!!\n\n");
        return -1;
    }
    // The result of ApStop is not consulted: the forced stop goes on to the programs even if an
    // application could not be ended.
    if (RaiseStopFlag()) ApStop();
    if (CommonStop(options.StartMode) != 0) {
        Error("ZOR stop failed!!!\n");
        Print("ZOR stop failed!!!\n\n");
        return -1;
    }
    Info("ZOR stop OK!!!\n");
    Print("ZOR stop OK!!!\n\n");
    return 0;
}
