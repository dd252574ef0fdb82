/*
 * Brings a node up in stages and takes it down again when a stage fails. NodeStart creates the
 * node's objects, has StartKernel launch the monitor and then the kernel, lets go of its own hold
 * on the objects, and waits for the kernel's event and for the companions. StartedPrograms carries
 * the pids and start times through all of this, so that UndoStart can end exactly the processes
 * this start launched. How a failure is undone depends on whether this process is still attached
 * to the segments.
 */
#include "zor/zor_start.h"

#include <bit>
#include <cstdio>
#include <functional>
#include <string>

#include "config/config_log.h"
#include "node/attach.h"
#include "node/env.h"
#include "node/log.h"
#include "node/names.h"
#include "node/process.h"
#include "node/segments.h"
#include "platform/named_event.h"
#include "platform/named_object.h"
#include "platform/process.h"
#include "zor/zor_companions.h"
#include "zor/zor_creat.h"
#include "zor/zor_programs.h"
#include "zor/zor_stop.h"
#include "zor/zor_wait.h"

namespace {

const char* Key() { return Env().IpcKeyPath.c_str(); }

void Trace(const char* text) {
    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "%s", text);
}

// Returns -1 so that callers can report and leave in one statement. It cleans nothing up: whatever
// exists must be undone before the call.
int StartFailed() {
    ErrHere(-1);
    WriteSysLog("ZOR start failed!!!\n");
    std::printf("ZOR start failed,please check Pelmorix.sys!!!\n\n");
    std::fflush(stdout);
    return -1;
}

void LogByteOrder() {
    LogHere('I', 0);
    if constexpr (std::endian::native == std::endian::big)
        WriteSysLog("The host byte sequence is the same as the net byte sequnce.");
    else if constexpr (std::endian::native == std::endian::little)
        WriteSysLog("The host byte sequence is reverse to the net byte sequnce.");
    else
        WriteSysLog("The host byte sequence judeged error.");
}

int StartKernelFailed(const char* text) {
    ErrHere(1);
    WriteSysLog("StartKernel failed! %s", text);
    return -1;
}

// Starts one program; its pid and start time go to the caller's record. The
// start time is read back as the liveness check reads it, so that the check
// never takes our own child for a stranger.
bool StartProgram(const std::string& command, int* pid, std::int32_t* since) {
    *pid = command.empty() ? 0 : Start_Process(command.c_str());
    // On failure *since is not written and *pid is not positive, which is how the caller's record
    // shows a program that never ran.
    if (*pid <= 0) return false;
    // When the system gives no start time, the current stamp stands in for it.
    const std::int64_t started = platform::ProcessStartTime(*pid);
    *since = started > 0 ? static_cast<std::int32_t>(started) : ProcessStamp();
    return true;
}

// Whether the program of a row still runs.
std::function<bool()> Runs(int pid, std::int32_t since) {
    // The pid is paired with the start time so that another process that later gets the same pid
    // does not count as the program. Both are captured by value, so the check does not depend on
    // the record it was made from.
    return [pid, since] { return RowProcessAlive(pid, since); };
}

// After a failed start: stop whatever registered, end what this start
// started itself, and let go of the node's objects.
void UndoStart(int startMode, const StartedPrograms& started, bool attached) {
    // Attached means before NodeStart's zo_end, while the segments can still be reached through
    // View; afterwards CommonStop has to do the stopping. Registered programs are asked to stop
    // first, then the two started here are ended by pid, and only then are the objects deleted.
    if (attached) {
        if (View().Krnl.Ctrl != nullptr) StopKrnlPrograms(startMode);
    } else {
        CommonStop(startMode);
    }
    EndRowProcess(started.KernelPid, started.KernelStart);
    EndRowProcess(started.MonitorPid, started.MonitorStart);
    if (attached) DeleteNodeObjects();
    // What the programs it had to end still held.
    platform::SweepStaleObjects();
}

}  // namespace

int StartKernel(int startMode, const ZorTimings& timings, StartedPrograms* started) {
    Trace("InitStartOK ...");
    platform::NamedEvent start0;
    // The event must exist before the monitor is started, since the monitor is the one that sets
    // it.
    if (platform::NamedEvent::Create(MakeObjName(Key(), "START", '0'), platform::EventReset::kManual, &start0) !=
        platform::IpcStatus::kOk)
        return StartKernelFailed("InitStartOK error");

    Trace("Start_Process: zormoni ...");
    const std::string monitor = ProgramCommand("zormoni");
    if (!StartProgram(monitor, &started->MonitorPid, &started->MonitorStart)) {
        ErrHere(1);
        WriteSysLog("Start_Process idx=0 [%s] error", "zormoni");
        return StartKernelFailed("Start_Process zormoni error");
    }
    Trace("Start_Process: zord ...");
    const std::string kernel = ProgramCommand("zord", startMode == kStartModeTrace ? "T" : nullptr);
    if (!StartProgram(kernel, &started->KernelPid, &started->KernelStart)) {
        ErrHere(1);
        WriteSysLog("Start_Process idx=1 [%s] error", kernel.c_str());
        return StartKernelFailed("Start_Process zord error");
    }
    Trace("WaitStartOK ...");
    // Only the monitor is watched here, and for a limited time. A kernel that dies during this
    // wait is noticed by NodeStart's later wait.
    const int waited = WaitWhileAlive(start0, Runs(started->MonitorPid, started->MonitorStart), timings.Start0WaitMs);
    start0.Close();
    if (waited != 0) {
        EndRowProcess(started->KernelPid, started->KernelStart);
        return StartKernelFailed("WaitStartOK error");
    }
    return 0;
}

int NodeStart(const ZorOptions& options, const ZorTimings& timings) {
    LogByteOrder();
    LogHere('I', 0);
    WriteSysLog("ZOR now starting, ...");
    if (zor_checkIPC() != 0) return StartFailed();
    // Emptied first so that the text printed below can only come from this call of zo_creat.
    ConfigRefusal().clear();
    if (zo_creat(options) != 0) {
        // The reason goes to the console too: the operator sees it at once.
        if (!ConfigRefusal().empty()) std::printf("Configuration refused: %s\n", ConfigRefusal().c_str());
        return StartFailed();
    }

    // Create-only mode holds the objects for the given time, 5 seconds being 5000 ms, then lets go
    // and reports success without starting a program.
    if (options.CreateOnlySeconds) {
        LogHere('I', 0);
        WriteSysLog("zorinit was asked to only create resource, it will exit without krnl started after sleeping %ds!\n",
                    *options.CreateOnlySeconds);
        SleepMs(*options.CreateOnlySeconds * 1000);
        zo_end();
        return 0;
    }

    platform::NamedEvent up;
    // Created before the kernel is launched, so that the event is there when the kernel reports
    // that it is up. No program runs yet, so a failure here or in PrepareCompanions only has to
    // delete the objects.
    if (platform::NamedEvent::Create(StartEventName(Key()), platform::EventReset::kManual, &up) !=
        platform::IpcStatus::kOk) {
        ErrHere(-1);
        WriteSysLog("create event [%s] error.", StartEventName(Key()).c_str());
        DeleteNodeObjects();
        return StartFailed();
    }
    Companions companions;
    if (!PrepareCompanions(&companions)) {
        DeleteNodeObjects();
        return StartFailed();
    }
    StartedPrograms started;
    if (StartKernel(options.StartMode, timings, &started) != 0) {
        UndoStart(options.StartMode, started, true);
        return StartFailed();
    }
    // The monitor and the kernel hold the node's objects from now on.
    zo_end();

    std::printf("Because of the large size queues,Start Kernel process maybe take a few minutes....\n");
    std::fflush(stdout);
    // Unlike the wait for START0, this one gets -1 instead of a configured limit, as large queues
    // can take minutes; the kernel's death is what ends it early.
    if (WaitWhileAlive(up, Runs(started.KernelPid, started.KernelStart), -1) != 0) {
        ErrHere(-1);
        WriteSysLog("zord ended before it was up, pid=%d.", started.KernelPid);
        UndoStart(options.StartMode, started, false);
        return StartFailed();
    }
    // The node counts as up only with every companion it is configured with.
    if (const std::string missing =
            WaitForCompanions(companions, started.KernelPid, started.KernelStart, timings.CompanionWaitMs);
        !missing.empty()) {
        // The monitor and the kernel are already running at this point, so one missing companion
        // stops the whole node.
        std::printf("%s did not start, the node is stopped.\n", missing.c_str());
        UndoStart(options.StartMode, started, false);
        return StartFailed();
    }
    std::printf("Pelmorix start OK !\n\n");
    std::fflush(stdout);
    LogHere('I', 0);
    WriteSysLog("ZOR start OK!!!\n\n");
    LogHere('I', 0);
    WriteSysLog("Thank you for choosing Pelmorix!");
    return 0;
}
