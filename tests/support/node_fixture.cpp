/*
 * Gives each test a private node: NodeDir sets up directories and environment, a NodeHolder forks
 * a creator that makes the shared objects, and StartChild forks the processes that use them.
 * NodeDir has to exist before the forks, since the children inherit its environment. Creator and
 * test process talk through pipes, where a status byte reports readiness and a closed end asks for
 * release. Children report through their exit codes, which WaitChild collects.
 */
#include "support/node_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "node/env.h"
#include "node/log.h"
#include "public/ipc.h"

namespace nodefix {

namespace {

// Empty when the file cannot be read, also when it vanishes while it is read
// (a /proc entry of a process that just ended fails with ESRCH).
std::string ReadFile(const std::string& path) {
    try {
        std::ifstream in(path);
        std::stringstream text;
        // For a file that did not open or is empty this only sets the fail bit of text, and the
        // result is an empty string.
        text << in.rdbuf();
        return text.str();
    } catch (const std::exception&) {
        return {};
    }
}

int Fail(const char* step) {
    std::fprintf(stderr, "node fixture: %s failed, LastCode %d\n", step, LastCode());
    return -1;
}

// Creates one segment laid out from its header; the header, its length
// word filled in, is copied in.
template <class Head, class Layout>
void* CreateSegment(char id, Head& head, std::int32_t& totalWord, const Layout& layout) {
    // totalWord refers to a field inside head, so it has to be set before head is copied into the
    // segment.
    totalWord = static_cast<std::int32_t>(layout.Total);
    void* address = T_ShmCreat_6(Env().IpcKeyPath.c_str(), id, layout.Total);
    if (ShmResultCode(address) != 0 || address == nullptr) return nullptr;
    std::memcpy(address, &head, sizeof head);
    return address;
}

}  // namespace

NodeShape NodeShape::Small() {
    NodeShape s;
    // With one up node and no down node, LineNum and AdjNodeNum come to 6 and DefaultQueNum to 2.
    const int u = 1, d = 0;
    s.krnl.UpNodeNum = u;
    s.krnl.DownNodeNum = d;
    s.krnl.LineNum = s.krnl.AdjNodeNum = u + d + 5;
    s.krnl.DefaultQueNum = u + d + 1;
    s.krnl.PrgTypeNum = 1;

    s.sys.ProcessNum = 2;
    s.sys.ZcliProcNum = 2;
    s.sys.DebugMode = 0x03000fff;
    s.sys.DebugLevel = 4;
    s.sys.LogSize = 10240;
    s.sys.QINNum = s.sys.QOUTNum = s.sys.QAUXNum = 20;

    s.api.PrgTypeNum = 1;
    s.api.ProcessNum = s.sys.ProcessNum;
    s.api.ZcliProcNum = s.sys.ZcliProcNum;
    s.api.SendBufferNum = 4;
    s.api.RecvBufferNum = 4;

    s.msg.SndQueNum = 1;
    s.msg.RcvQueNum = 2;
    s.msg.SndMsgDesNum = 10;
    s.msg.RcvMsgDesNum = 20;
    s.msg.SndUnitHeadNum = 10;
    s.msg.RcvUnitHeadNum = 10;
    s.msg.TransNum = s.sys.ProcessNum + s.sys.ZcliProcNum;
    s.msg.RcvHistoryNum = 1;
    s.msg.SndMsgNum = 2;
    s.msg.PriorityNum = 10;
    s.msg.DataUnitNum = 3;

    // Two processes and two ZCLI processes give 4 sessions, so the counts are 14, 60, 60 and 12.
    const int sessions = s.sys.ProcessNum + s.sys.ZcliProcNum;
    s.bqs = {sessions + 10, 60, 60, s.sys.ProcessNum + 10};
    s.queLimit = 20;
    return s;
}

// A failed step returns at once, with the segments made so far already stored in out, so
// DeleteNodeObjects can still close a partly built set.
int CreateNodeObjects(const NodeShape& shape, NodeObjects* out) {
    if (CheckEnv() != 0) return Fail("CheckEnv");
    const char* key = Env().IpcKeyPath.c_str();
    const System& sys = shape.sys;

    if (BqsSetSessionCounts(sys.ProcessNum, sys.ZcliProcNum) != 0) return Fail("event-set size");
    if (T_CreateBqs(key, kBqsKey) != 0) return Fail("T_CreateBqs");
    if (T_InitBqs_Ins(shape.bqs) < 0) return Fail("T_InitBqs_Ins");
    for (char q : {kQinKey, kQoutKey, kQauxKey}) {
        const int handle = T_QueCreat(key, q);
        if (handle < 0) return Fail("T_QueCreat");
        // A queLimit of 0 or less is passed on as -1, for both limits.
        const int limit = shape.queLimit > 0 ? shape.queLimit : -1;
        if (T_QueSetLimit(handle, sys.ProcessNum + sys.ZcliProcNum + 10, limit, limit) != 0)
            return Fail("T_QueSetLimit");
    }

    // The layout and CreateSegment write into the header, so each works on a copy and the const
    // shape stays as given. The message layout below takes DefaultQueNum from this copy.
    KrnlShmHead krnl = shape.krnl;
    KrnlShmLayout kl;
    if (!LayOutKrnlShm(krnl, &kl)) return Fail("kernel layout");
    out->krnl = CreateSegment(kKrnlShmId, krnl, krnl.TotalLen, kl);
    if (out->krnl == nullptr) return Fail("kernel segment");
    auto* ctrl = reinterpret_cast<KrnlCtrl*>(static_cast<std::byte*>(out->krnl) + kl[KrnlTable::Ctrl]);
    // Six bytes: the five characters and the terminating zero.
    std::memcpy(ctrl->Good, "Good!", 6);
    ctrl->Sys = sys;

    ApiShmHead api = shape.api;
    ApiShmLayout al;
    if (!LayOutApiShm(api, &al)) return Fail("API layout");
    out->api = CreateSegment(kApiShmId, api, api.TotalLen, al);
    if (out->api == nullptr) return Fail("API segment");

    MsgShmHead msg = shape.msg;
    MsgShmLayout ml;
    if (!LayOutMsgShm(msg, krnl.DefaultQueNum, &ml)) return Fail("message layout");
    out->msg = CreateSegment(kMsgShmId, msg, msg.TotalLen, ml);
    if (out->msg == nullptr) return Fail("message segment");

    if (shape.createSem) {
        out->sem = T_SemCreat_6(key, kSemId, kSemMembers);
        if (out->sem < 0) return Fail("SEM");
    }
    return 0;
}

// Null segments and a negative semaphore are skipped, and the reset at the end keeps a second call
// from closing the same ones again.
void DeleteNodeObjects(NodeObjects* objects) {
    for (void* segment : {objects->krnl, objects->api, objects->msg})
        if (segment != nullptr) T_ShmClose_6(segment);
    if (objects->sem >= 0) T_SemClose_6(objects->sem);
    if (T_CheckBqs() == 0) T_DeleteBqs();
    *objects = NodeObjects{};
}

// --- NodeDir ---------------------------------------------------------------

NodeDir::NodeDir() {
    // The process id separates test programs running at once, the serial separates several
    // NodeDirs within one program.
    static std::atomic<int> serial{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info != nullptr
                                 ? std::string(info->test_suite_name()) + "." + info->name()
                                 : std::string("none");
    // Short: the namespace prefixes every object name of the node.
    const std::string ns = "zn" + std::to_string(getpid()) + "_" + std::to_string(serial++) + "_" +
                           std::to_string(std::hash<std::string>{}(test) % 100000);
    setenv("ZORIPCNS", ns.c_str(), 1);

    // mkdtemp replaces the six X characters in place, so it needs a writable string. On failure
    // root_ stays empty and the destructor removes no tree.
    std::string pattern = (std::filesystem::temp_directory_path() / "zornode.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    root_ = pattern;
    for (const char* dir : {"home", "conf", "log", "files", "msg"})
        std::filesystem::create_directory(root_ + "/" + dir);
    // A value inherited from the calling shell would otherwise reach the node.
    for (const char* var : {"ZORSNDFILESDIR", "ZORRCVFILESDIR"}) unsetenv(var);
    setenv("ZORHOMEDIR", (root_ + "/home").c_str(), 1);
    setenv("ZORCONFDIR", (root_ + "/conf").c_str(), 1);
    setenv("ZORLOGDIR", (root_ + "/log").c_str(), 1);
    setenv("ZORFILESDIR", (root_ + "/files").c_str(), 1);
    setenv("ZORMSGDIR", (root_ + "/msg").c_str(), 1);
}

NodeDir::~NodeDir() {
    // Objects that a killed child still held when it died stay as files
    // until something sweeps them; the namespace is this test's alone.
    if (const char* ns = getenv("ZORIPCNS"); ns != nullptr) {
        // The closing %% keeps one namespace from matching a longer one: zn7_0_5%% is no prefix of
        // zn7_0_57%%. A NodeDir declared before its NodeHolder is destroyed after it, so this
        // sweep runs once the creator has ended.
        const std::string prefix = std::string(ns) + "%%";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(prefix, 0) == 0) shm_unlink(("/" + file).c_str());
        }
    }
    for (const char* var : {"ZORHOMEDIR", "ZORCONFDIR", "ZORLOGDIR", "ZORFILESDIR", "ZORMSGDIR",
                            "ZORIPCNS"})
        unsetenv(var);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

std::string NodeDir::SysLogText() const { return ReadFile(root_ + "/log/Pelmorix.sys"); }

std::string NodeDir::DbgLogText(const std::string& file) const {
    return ReadFile(root_ + "/log/" + file);
}

// --- NodeHolder ------------------------------------------------------------

NodeHolder::NodeHolder(const NodeShape& shape, std::function<void(NodeObjects&)> prepare) {
    // ready carries one status byte from the creator to the parent. No byte ever travels through
    // stop: closing its write end is the signal.
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // If the creator kept its own copy of the write end, its read on stop would never see end
        // of file.
        close(stop[1]);
        SetLogPrgId(kPrgStart);
        NodeObjects objects;
        char status = CreateNodeObjects(shape, &objects) == 0 ? 0 : 1;
        // prepare runs before the status byte is written, so the constructor returns only after
        // its changes are in place.
        if (status == 0 && prepare) prepare(objects);
        (void)!write(ready[1], &status, 1);
        char byte;
        // read returns 0 once every copy of the write end is closed. Children forked while the
        // holder lives inherit a copy, so they have to end before the creator can.
        while (read(stop[0], &byte, 1) > 0) {
        }
        // The objects go with the last holder's close.
        DeleteNodeObjects(&objects);
        _exit(0);
    }
    // Without this close, the read below would hang if the creator died before writing its status;
    // now it returns 0 and ok_ stays false.
    close(ready[1]);
    close(stop[0]);
    stopFd_ = stop[1];
    char status = 1;
    ok_ = pid_ > 0 && read(ready[0], &status, 1) == 1 && status == 0;
    close(ready[0]);
    if (!ok_) ADD_FAILURE() << "the node's objects could not be created";
}

// The pipe is closed before the wait, as the creator ends only on that signal. Both members are
// then reset, so the destructor's call after an explicit Stop does nothing.
void NodeHolder::Stop() {
    if (stopFd_ >= 0) close(stopFd_);
    stopFd_ = -1;
    if (pid_ > 0) WaitChild(pid_);
    pid_ = -1;
}

// --- children --------------------------------------------------------------

namespace {

// The results the running test has recorded so far (none outside a test).
int RecordedParts() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr ? test->result()->total_part_count() : 0;
}

// Whether one of the results recorded from `from` on is a failure: a child
// answers for its own, not for a failure its parent had before the fork.
bool FailedSince(int from) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return ::testing::Test::HasFailure();
    const ::testing::TestResult& result = *test->result();
    // With 2 results recorded before the fork, the check starts at index 2, the first one the
    // child added.
    for (int k = from; k < result.total_part_count(); ++k)
        if (result.GetTestPartResult(k).failed()) return true;
    return false;
}

}  // namespace

pid_t StartChild(const std::function<void()>& body) {
    // Output still buffered at the fork would be written twice, once by each process.
    std::fflush(nullptr);
    const int before = RecordedParts();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test process that ran another node test has that test's paths.
        if (EnvChecked()) CheckEnv();
        body();
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test process,
        // which is also why the child flushes by hand. The parent's gtest does not see the child's
        // failures, only this code.
        _exit(FailedSince(before) ? 1 : 0);
    }
    return pid;
}

// A failed fork's -1 comes back as -1, so RunChild needs no check of its own.
int WaitChild(pid_t pid, std::chrono::seconds limit) {
    if (pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs, so the loop polls every 5 ms and can watch the
        // deadline.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child is still reaped, so no zombie is left.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by SIGSEGV (11) gives 139; one killed above for overrunning the limit gives -1
    // instead.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// --- Gate ------------------------------------------------------------------

Gate::Gate() {
    // The pipe is shared through fork, so a Gate has to be constructed before the children that
    // use it.
    if (pipe(fds_) != 0) ADD_FAILURE() << "pipe failed";
}

Gate::~Gate() {
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

// The byte stays in the pipe until it is read, so a Post before the Wait is not lost, and each
// Post releases one Wait.
void Gate::Post() {
    const char byte = 1;
    (void)!write(fds_[1], &byte, 1);
}

bool Gate::Wait(std::chrono::seconds limit) {
    pollfd p{fds_[0], POLLIN, 0};
    // The waiting process holds a write end too, so a poster that dies causes no end of file and
    // the wait runs to its limit, 30000 ms by default.
    if (poll(&p, 1, static_cast<int>(limit.count() * 1000)) != 1) return false;
    char byte;
    return read(fds_[0], &byte, 1) == 1;
}

}  // namespace nodefix
