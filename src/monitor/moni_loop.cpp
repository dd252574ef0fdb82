// zormoni: start-up, the loop of rounds, stop.
#include "monitor/moni_loop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "monitor/moni_clean.h"
#include "monitor/moni_qaux_sweep.h"
#include "monitor/moni_start.h"
#include "node/attach.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/names.h"
#include "node/process.h"
#include "node/segments.h"
#include "platform/named_event.h"

namespace {

constexpr int kStartTraceLevel = 4;
constexpr auto kCreateWait = std::chrono::seconds(2);
constexpr auto kStopPoll = std::chrono::milliseconds(100);

// Started by hand with "trace": the start command makes the node's objects
// (and holds them a few seconds, until the monitor holds them too).
int CreateNodeForTrace() {
    // The argument vector starts with the program name, followed by its one option; a
    // Start_Process result below 1 counts as failure and makes MoniMain exit with 1.
    const std::vector<std::string> zor{"zor", "-n10"};
    if (Start_Process(zor) < 1) {
        ErrHere(1);
        WriteSysLog("zomoni start zor to create resource failed!.");
        return -1;
    }
    // A fixed pause that checks nothing: whether the objects are there shows only when MoniMain
    // calls zoinit.
    std::this_thread::sleep_for(kCreateWait);
    return 0;
}

// The pause between rounds, cut short by a stop.
void SleepRound() {
    // The steady clock keeps a change of the system time from stretching or cutting the pause. The
    // pause starts after the round's work, so rounds that take 2 seconds begin about 5 seconds
    // apart.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kMoniRoundSeconds);
    while (KrnlPrgStopFlag() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kStopPoll);
}

}  // namespace

int SetStartOK() {
    const std::string name = MakeObjName(Env().IpcKeyPath.c_str(), "START", '0');
    if (name.empty()) return -1;
    platform::NamedEvent event;
    if (platform::NamedEvent::Open(name, &event) != platform::IpcStatus::kOk) return -1;
    return event.Set() == platform::IpcStatus::kOk ? 0 : -1;
}

// The order matters: RgsPrgMoni frees rows and program instances of the dead, the sweep then
// empties those rows of late answers, and only after that may StartPrgMoni reserve them again in
// the same round.
void MoniRound() {
    KrnlPrgMoni();
    RgsPrgMoni();
    SweepOrphanAnswers();
    StartPrgMoni();
    DyConMoni();
}

int MoniMain(int argc, char** argv) {
    SetLogPrgId(kPrgMonitor);
    if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "trace") != 0)) {
        std::fprintf(stderr, "Usage: %s [trace]\n", argv[0]);
        return 1;
    }
    const bool trace = argc == 2;
    if (CheckEnv() != 0) {
        std::fprintf(stderr, "zormoni: CheckEnv error, the node's environment is not set\n");
        return -1;
    }
    // Has to come before zoinit, which attaches to the node's objects and ends the program when it
    // cannot.
    if (trace && CreateNodeForTrace() != 0) return 1;

    SetDbgMode(kDbgAll);
    SetDbgLevel(kStartTraceLevel);
    LogHere('I', 0);
    WriteSysLog("zormoni start ...");
    KrnlPrgInit();
    if (KrnlPrgStopSetup() != 0) {
        LogHere('W', 1);
        WriteSysLog("zormoni: KrnlPrgStopSetup error, no stop listener");
    }

    if (zoinit(kAttachReadWrite) != 0) {
        ErrHere(0);
        WriteSysLog("zormoni: zo_init error\n");
        return -1;
    }
    KrnlPrgRegister();
    // Set only once the node is attached, so a waiting start command never goes on before that.
    // Failure is no more than a warning, and the rounds run all the same.
    if (SetStartOK() != 0) {
        LogHere('W', 1);
        WriteSysLog("zormoni: SetStartOK error, nobody waits for the start");
    }
    LogHere('I', 0);
    WriteSysLog("zormoni start OK!");

    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    while (KrnlPrgStopFlag() == 0) {
        // Read anew each round, so a changed debug setting takes effect in the next one; the first
        // pass already replaces the start-up level 4.
        SetDbgMode(ctrl->Sys.DebugMode);
        SetDbgLevel(ctrl->Sys.DebugLevel);
        if (DbgHere()) WriteDbgLog(4, kDbgAttach, "zormoni monitor ...");
        MoniRound();
        SleepRound();
    }

    LogHere('I', 0);
    WriteSysLog("zormoni end ...");
    zo_end();
    LogHere('I', 0);
    WriteSysLog("zormoni end OK!");
    return 0;
}
