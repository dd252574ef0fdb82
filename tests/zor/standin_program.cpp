/*
 * Walks one process through a fixed order: check the environment, leave a record, install the
 * handler, attach, fill its table slot, answer, then poll every 20 ms until the signal handler
 * raises the shared stop flag. The mode string decides where that path is cut short. The different
 * exit codes tell a test which step ended the run.
 */
#include "standin_program.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "node/attach.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "node/signals.h"
#include "node/process.h"

namespace standin {

namespace {

std::atomic<bool> g_stop{false};

void OnStop(int) { g_stop = true; }

// Leaves the pid and the arguments where the test can find them.
void Record(int slot, int argc, char** argv) {
    std::ofstream out(JoinPath(Env().LogDir, std::string(KrnlPrgName(slot)) + ".standin"));
    out << getpid();
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
}

}  // namespace

std::string Mode(const char* variable) {
    const char* mode = std::getenv(variable);
    return mode != nullptr && *mode != '\0' ? mode : "normal";
}

int Run(int slot, const char* modeVariable, int argc, char** argv, bool (*answer)()) {
    const std::string mode = Mode(modeVariable);
    SetLogPrgId(slot);
    if (CheckEnv() != 0) return 2;
    Record(slot, argc, argv);
    if (mode == "exit") return 3;
    if (mode != "ignore" && T_SetSignal(0, OnStop) != 0) return 4;
    if (zoinit(kAttachReadWrite) != 0) return 5;
    // The slot is filled before answer() runs, so whoever wakes on the start event already finds
    // the pid and stamp.
    KrnlPrgSlot& own = View().Krnl.Ctrl->KrnlPrgTbl[slot];
    own.Pid = static_cast<int>(getpid());
    own.StartTime = ProcessStamp();
    if (mode == "die") {
        zo_end();
        return 1;
    }
    if (mode != "silent" && !answer()) return 6;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zo_end();
    return 0;
}

}  // namespace standin
