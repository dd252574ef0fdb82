/*
 * Fills a test node's shared tables and gives tests the means to watch a monitor work on them.
 * PrepareNode maps the segments and writes their starting state; a child then attaches, and the
 * row accessors reach the same tables through View(), so they may be used only after mapping or
 * attaching. Programs started by the monitor report back through files: ArgvDir puts its path in
 * the environment, which children inherit, so it must exist before the process that starts them.
 * The remaining helpers start zormoni, wait for its start event and inspect processes.
 */
#include "monitor/moni_fixture.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "kernel/records/trans_records.h"
#include "node/attach.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/log.h"
#include "node/names.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "platform/named_event.h"

extern char** environ;

namespace monifix {

nodefix::NodeShape MoniShape() {
    nodefix::NodeShape s = nodefix::NodeShape::Small();
    s.sys.ProcessNum = 4;
    s.api.ProcessNum = 4;
    // Computed after ProcessNum is set, since the sum would otherwise use the small shape's count.
    s.msg.TransNum = s.sys.ProcessNum + s.sys.ZcliProcNum;
    const int sessions = s.sys.ProcessNum + s.sys.ZcliProcNum;
    s.bqs = {sessions + 10, 60, 60, s.sys.ProcessNum + 10};
    s.api.RecvBufferNum = 6;
    return s;
}

ProgramRecord Program(int no, char flag, int maxNum, const char* para, const char* name) {
    ProgramRecord p{};
    p.ProgramNo = no;
    p.ProgramFlag = flag;
    p.ProgramMaxNum = maxNum;
    // The record starts zeroed and at most size minus one bytes are copied, so a text that is too
    // long is cut but stays terminated.
    std::strncpy(p.ProgramPara, para, sizeof p.ProgramPara - 1);
    std::strncpy(p.ProgramName, name, sizeof p.ProgramName - 1);
    return p;
}

void PrepareNode(nodefix::NodeObjects& objects, const ProgramRecord& program) {
    // A failed mapping is only reported on stderr and leaves the tables unfilled, as the function
    // returns nothing.
    if (MapKrnlShm(objects.krnl) != 0 || MapApiShm(objects.api) != 0 || MapMsgShm(objects.msg) != 0) {
        std::fprintf(stderr, "monitor fixture: the segments cannot be mapped\n");
        return;
    }
    ProcessView& view = View();
    ApiShmView& api = view.Api;
    const int rows = api.Head->ProcessNum + api.Head->ZcliProcNum;
    for (int k = 0; k < rows; ++k) {
        PrgRgsRow& r = api.AllPrgRgs[k];
        r = PrgRgsRow{};
        // Zeroing alone does not make a row free: these fields use -1 for "none", so they are set
        // after the reset.
        r.PID = r.ThreadId = r.RPtr = -1;
        r.MsgIdCount = r.MsgIdMilli = r.HeldChain = -1;
    }
    const MsgShmView& msg = view.Msg;
    // TransInfo is addressed in bytes, so each row is found by its stride of kTransInfoSize.
    for (int k = 0; k < msg.Head->TransNum; ++k)
        EmptyTransRow(*reinterpret_cast<Trans_Info_Tbl*>(msg.TransInfo + std::size_t{kTransInfoSize} * k));
    NullLinkInit(api.SndBuf, api.FreeSndBuf, api.Head->SendBufferNum, kDataUnitSize, kDataUnitLinkOffset);
    NullLinkInit(api.RcvBuf, api.FreeRcvBuf, api.Head->RecvBufferNum, kDataUnitSize, kDataUnitLinkOffset);

    view.Krnl.PrgMstTbl[0] = program;
    PrgRunRow& run = api.PrgRunTbl[0];
    run = PrgRunRow{};
    run.Id = program.ProgramNo;
    run.Flag = program.ProgramFlag;
    run.FNum = run.FMin = static_cast<int16_t>(program.ProgramMaxNum);
    // Only flag 'P' takes a number from the parameter: 'P' with "0" gives 0, while 'C' with an
    // empty parameter gives -1.
    run.Time = program.ProgramFlag == 'P' ? std::atoi(program.ProgramPara) : -1;

    view.Krnl.Ctrl->KrnlPrgTbl[0].StartFlag = 1;
    view.Krnl.Ctrl->KrnlPrgTbl[1].StartFlag = 1;

    // The start command's START0, held as long as the holder lives.
    static platform::NamedEvent start0;
    // WaitStartOK builds the same name from the same key path, which is how the two sides meet.
    // With manual reset, one waiter does not use up the signal for the next.
    platform::NamedEvent::Create(MakeObjName(Env().IpcKeyPath.c_str(), "START", '0'),
                                 platform::EventReset::kManual, &start0);
}

void AttachAsMonitor() {
    SetLogPrgId(kPrgMonitor);
    // A failed assertion returns from this function only; the caller's body still runs on.
    ASSERT_EQ(CheckEnv(), 0);
    ASSERT_EQ(zoinit(kAttachReadWrite), 0) << "LastCode " << LastCode();
}

int RunAsMonitor(const std::function<void()>& body) {
    return nodefix::RunChild([&] {
        SetLogPrgId(kPrgMonitor);
        ASSERT_EQ(CheckEnv(), 0);
        body();
    });
}

PrgRunRow& Run0() { return View().Api.PrgRunTbl[0]; }
PrgRgsRow& Rgs(int k) { return View().Api.AllPrgRgs[k]; }
Trans_Info_Tbl& TransRow(int k) {
    return *reinterpret_cast<Trans_Info_Tbl*>(View().Msg.TransInfo + static_cast<size_t>(k) * kTransInfoSize);
}

std::int32_t Now() { return ProcessStamp(); }

PrgRgsRow RgsRow(char type, std::int32_t svrNo, std::int32_t pid, std::int32_t loginTime, std::int32_t status,
                 std::int32_t time, std::int32_t rptr) {
    PrgRgsRow r{};
    r.Type = type;
    r.SvrNo = svrNo;
    r.PID = pid;
    // Pid 4321 gives thread id 121; the result stays within 100 to 199 for pids that are not
    // negative.
    r.ThreadId = 100 + pid % 100;
    r.LoginTime = loginTime;
    r.Status = status;
    r.Time = time;
    r.RPtr = rptr;
    r.MsgIdCount = r.MsgIdMilli = r.HeldChain = -1;
    return r;
}

void WriteTransStat(int slot, TransStatRecord record) {
    // Opening for both reading and writing keeps existing contents but fails if there is no file;
    // the second open then creates it. Six records are written from the beginning, so a slot
    // outside 0 to 5 leaves only empty ones.
    std::fstream file(Env().TransFile, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) file.open(Env().TransFile, std::ios::out | std::ios::binary);
    const TransStatRecord none{};
    for (int k = 0; k < 6; ++k) file.write(reinterpret_cast<const char*>(k == slot ? &record : &none), sizeof record);
}

ArgvDir::ArgvDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moniargv.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = pattern;
    setenv("MONI_ARGV_DIR", path_.c_str(), 1);
}

ArgvDir::~ArgvDir() {
    unsetenv("MONI_ARGV_DIR");
    std::error_code ignored;
    // The path is empty if the constructor failed. The error code keeps a failed removal from
    // throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<ArgvDir::Run> ArgvDir::Runs() const {
    std::vector<Run> runs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
        if (entry.path().extension() != ".args") continue;
        // The file's stem is the pid, so 4321.args belongs to process 4321, and each line of it is
        // one argument.
        Run run{static_cast<pid_t>(std::atoi(entry.path().stem().c_str())), {}};
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) run.argv.push_back(line);
        runs.push_back(std::move(run));
    }
    return runs;
}

// On timeout this returns what has been found, perhaps fewer than n, so callers must check the
// size.
std::vector<ArgvDir::Run> ArgvDir::WaitRuns(size_t n, int limitSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    std::vector<Run> runs = Runs();
    while (runs.size() < n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runs = Runs();
    }
    return runs;
}

pid_t DeadPid() {
    const pid_t pid = fork();
    // _exit ends the child without running the exit handlers and buffers copied from the test
    // process.
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

pid_t StartZormoni(const std::vector<std::string>& args) {
    std::vector<std::string> all{ZORMONI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into all, which must not grow from here until the spawn.
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ZORMONI_PATH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool WaitStartOK(int limitSeconds) {
    if (!EnvChecked() && CheckEnv() != 0) return false;
    platform::NamedEvent start0;
    // The event is opened once, without retrying, so it must already exist; the time limit covers
    // only the signal.
    if (platform::NamedEvent::Open(MakeObjName(Env().IpcKeyPath.c_str(), "START", '0'), &start0) !=
        platform::IpcStatus::kOk)
        return false;
    return start0.WaitFor(std::chrono::seconds(limitSeconds)) == platform::WaitResult::kSignalled;
}

int ZombieChildren(pid_t parent) {
    int zombies = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream in(entry.path() / "stat");
        std::string text;
        if (!std::getline(in, text)) continue;
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // fields are counted from the last one: "42 (a) b) Z 7" yields state Z and parent 7.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state == 'Z')
            ++zombies;
    }
    return zombies;
}

}  // namespace monifix
