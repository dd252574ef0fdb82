/*
 * Starts real programs with Start_Process and follows them with Check_Process and the platform's
 * calls, to fix how a command line is split, what a started program inherits, and when a process
 * counts as dead, as gone, or as another one under the same id. The helper program behind kChild
 * either reports how it was started into a file or waits until a named file appears. Ends of
 * processes are awaited by polling, and a report is read after its writer has died. The checks
 * that need no node directories work on the test process itself or on a forked child.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nodeenv_fixture.h"
#include "node/process.h"
#include "platform/process.h"

namespace {

using nodetest::Exists;
using nodetest::ReadLines;
using nodetest::WaitUntil;

const std::string kChild = NODEENV_CHILD;

struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    // Before a quote, 2n backslashes give n and the quote groups; 2n + 1 give n and a literal
    // quote. So a\\\"b, with three, becomes a\"b, and a\\\\"b c", with four, becomes a\\b c.
    // Inside quotes a doubled quote gives one quote character and ends the quoting: a"b"" c d is
    // ab", then c, then d.
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"zor -n10", {"zor", "-n10"}},
        {"  zor   -cstop\t-y  ", {"zor", "-cstop", "-y"}},
        // The program name takes no escapes and ends at its closing quote.
        {R"("C:\Program Files\zor.exe" -T)", {R"(C:\Program Files\zor.exe)", "-T"}},
        {R"("a b"c d)", {"a b", "c", "d"}},
        {R"(a\"b c)", {R"(a\"b)", "c"}},
        // Arguments after it: quotes group, backslashes escape only quotes.
        {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
        {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        {R"(p "a\"b")", {"p", "a\"b"}},
        {R"(p C:\dir\ x)", {"p", R"(C:\dir\)", "x"}},
        {R"(p "C:\dir\\" x)", {"p", R"(C:\dir\)", "x"}},
        {R"(p "")", {"p", ""}},
        {R"(p "" x)", {"p", "", "x"}},
        {R"(p a"b"" c d)", {"p", "ab\"", "c", "d"}},
        {R"(p """")", {"p", "\""}},
        {R"(p "unterminated arg)", {"p", "unterminated arg"}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

class ProcessTest : public nodetest::NodeEnvTest {
protected:
    // Starts the child with a report of how it was started, waits for the
    // report and returns its lines.
    std::vector<std::string> StartAndReport(const std::string& commandLine) {
        const int pid = Start_Process(commandLine.c_str());
        EXPECT_GT(pid, 0) << commandLine;
        // An id of 0 counts as not alive, so the wait below would end at once and a failed start
        // would look like an empty report.
        if (pid <= 0) return {};
        // The report is complete once its writer is dead; read earlier it could be cut short.
        EXPECT_TRUE(WaitUntil([&] { return Check_Process(pid) == -1; }));
        return ReadLines(Report());
    }
    // The caller must put this same path into the command line, because StartAndReport reads the
    // report from here.
    std::string Report() const { return root_ + "/report"; }
};

TEST_F(ProcessTest, StartedProgramRunsUntilItEndsAndLeavesNoZombie) {
    const std::string stop = root_ + "/stop";
    const int pid = Start_Process((kChild + " wait " + stop).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Check_Process(pid), 0);
    // Asked twice, since a check must not change what the next one answers.
    EXPECT_EQ(Check_Process(pid), 0);
    // Creates the empty file the child waits for.
    std::ofstream{stop};
    ASSERT_TRUE(WaitUntil([&] { return Check_Process(pid) == -1; }));
    const std::string proc = "/proc/" + std::to_string(pid);
    // A zombie keeps its entry under /proc until it is reaped, so a vanished entry shows that the
    // starter's side has reaped it.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(proc); })) << "left a zombie";
}

TEST_F(ProcessTest, ProgramIsDetachedFromTheStarter) {
    // A descriptor the starter opened without close-on-exec, and a blocked
    // signal: neither may reach the program.
    const int leaked = open((root_ + "/leak").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // A signal mask passes through fork and exec, so the child sees SIGUSR1 unblocked just when
    // the start has reset the mask.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const auto report = StartAndReport(kChild + " report " + Report());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(leaked);

    // At most six lines are taken, so that a short report fails the comparison instead of being
    // read past its end.
    const std::vector<std::string> head(report.begin(), report.begin() + std::min<size_t>(report.size(), 6));
    EXPECT_EQ(head, (std::vector<std::string>{"sid_is_pid 1", "fd0 /dev/null", "fd1 /dev/null", "fd2 /dev/null",
                                              "fds 0 1 2", "sigusr1_blocked 0"}));
}

TEST_F(ProcessTest, ArgumentsArriveAsTheWindowsRulesSplitThem) {
    const auto report = StartAndReport("\"" + kChild + "\" report " + Report() + R"( "a b" c\"d "" e\\f)");
    // The first six lines tell of the session and descriptors; the arguments begin after them, and
    // the iterator below needs them to be there.
    ASSERT_GE(report.size(), 6u);
    const std::vector<std::string> args(report.begin() + 6, report.end());
    EXPECT_EQ(args, (std::vector<std::string>{"arg[" + kChild + "]", "arg[report]", "arg[" + Report() + "]",
                                              "arg[a b]", "arg[c\"d]", "arg[]", R"(arg[e\\f])"}));
}

TEST_F(ProcessTest, BareNameIsFoundBesideTheRunningProgramNotInTheCurrentDirectory) {
    const std::string name = std::filesystem::path(kChild).filename().string();
    const char* path = getenv("PATH");
    const std::string savedPath = path ? path : "";
    // With PATH leading nowhere, the bare name can be found just beside the running program.
    setenv("PATH", "/nonexistent", 1);
    const auto report = StartAndReport(name + " report " + Report());
    EXPECT_FALSE(report.empty());

    // A program in the current directory is not taken.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    std::filesystem::copy_file(kChild, root_ + "/cwdchild");
    // The copy in the current directory could run, so a result of 0 shows that the directory was
    // not searched.
    EXPECT_EQ(Start_Process(("cwdchild report " + root_ + "/cwdreport").c_str()), 0);
    // Directory and PATH belong to the whole process and are put back for the tests that follow.
    std::filesystem::current_path(cwd);
    setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(ProcessTest, ProgramThatCannotRunReturnsZero) {
    // Executable but without a #! line: exec refuses it with ENOEXEC, and Start_Process must not
    // hand it to a shell instead.
    const std::string text = root_ + "/text";
    std::ofstream(text) << "echo not a program\n";
    chmod(text.c_str(), 0700);
    const std::string plain = root_ + "/plain";
    std::ofstream(plain) << "x";
    // The cause is the real one: a file that is there but cannot be run is
    // no "no such file".
    const struct {
        std::string line;
        int error;
    } cases[] = {{std::string(), EINVAL},
                 {std::string("   "), EINVAL},
                 {root_ + "/missing -x", ENOENT},
                 {std::string("no-such-program-here"), ENOENT},
                 {text, ENOEXEC},
                 {plain, EACCES},
                 {root_, EACCES}};
    for (const auto& c : cases) {
        // Cleared so that an error left by the case before cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(Start_Process(c.line.c_str()), 0) << "[" << c.line << "]";
        EXPECT_EQ(errno, c.error) << "[" << c.line << "] " << std::strerror(errno);
    }
    EXPECT_EQ(Start_Process(nullptr), 0);
}

TEST(CheckProcess, NonPositiveIdsAreNeverAlive) {
    // To kill(2), 0 and negative ids mean groups of processes, so passing them on could report a
    // group as alive.
    for (int pid : {0, -1, -100}) EXPECT_EQ(Check_Process(pid), -1) << pid;
    EXPECT_EQ(Check_Process(getpid()), 0);
    EXPECT_FALSE(platform::ProcessAlive(0));
}

TEST(CheckProcess, ZombieIsDead) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    // In the stat line the state follows the command name's closing bracket. The child stays a
    // zombie until the waitpid below, so the state cannot slip by between two polls.
    ASSERT_TRUE(WaitUntil([&] {
        const auto lines = ReadLines(stat);
        return !lines.empty() && lines[0].find(") Z ") != std::string::npos;
    }));
    EXPECT_EQ(Check_Process(child), -1);
    int status = 0;
    // Still there to be waited for: the check has not reaped it.
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

// A killed process turns zombie before its other threads have ended, and
// the handles they share stay open until the last one has: it is dead but
// not yet gone. Here the first thread ends on its own and another lives on.
TEST(CheckProcess, AProcessIsGoneOnlyWhenItsLastThreadHasEnded) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child's own write end must go, or its read would not see the end when the parent
        // closes the other one.
        close(fds[1]);
        std::thread([r = fds[0]] {
            char c;
            (void)!read(r, &c, 1);
            _exit(0);
        }).detach();
        // The raw system call ends one thread; _exit would end the whole process and leave nothing
        // to tell dead from gone.
        syscall(SYS_exit, 0);  // this thread only
    }
    ASSERT_GT(child, 0);
    close(fds[0]);
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    ASSERT_TRUE(WaitUntil([&] {
        const auto lines = ReadLines(stat);
        return !lines.empty() && lines[0].find(") Z ") != std::string::npos;
    }));
    EXPECT_FALSE(platform::ProcessAlive(child));
    EXPECT_FALSE(platform::ProcessGone(child));
    // Ends the second thread's read, and with it the process.
    close(fds[1]);
    EXPECT_TRUE(WaitUntil([&] { return platform::ProcessGone(child); }));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(platform::ProcessGone(child));
}

TEST(CheckProcess, ProcessStartedAfterTheRecordedTimeIsAnother) {
    const int64_t started = platform::ProcessStartTime(getpid());
    const int64_t now = ProcessStamp();
    ASSERT_GT(started, 0);
    EXPECT_LE(started, now + 1);
    EXPECT_EQ(Check_Process(getpid(), static_cast<int32_t>(now)), 0);
    EXPECT_EQ(Check_Process(getpid(), static_cast<int32_t>(started)), 0);
    // A record 100 s older than the process cannot be about it: the id has been given out again,
    // so the recorded process is dead.
    EXPECT_EQ(Check_Process(getpid(), static_cast<int32_t>(started - 100)), -1);
}

TEST(CheckProcess, StampsShowAsWallTimesAndNoneStaysNone) {
    const int32_t now = ProcessStamp();
    struct Case {
        int32_t stamp;
        std::time_t wallAgo;  // -1: none
    };
    for (const Case& c : {Case{now, 0}, Case{now - 100, 100}, Case{0, -1}}) {
        const std::time_t wall = StampWallTime(c.stamp);
        if (c.wallAgo < 0) {
            EXPECT_EQ(wall, 0) << c.stamp;
            continue;
        }
        // The clock is read again after the stamp was taken, so a second may have turned.
        EXPECT_NEAR(static_cast<double>(wall), static_cast<double>(std::time(nullptr) - c.wallAgo), 1.0) << c.stamp;
    }
}

TEST_F(ProcessTest, KillEndsTheProgramAndRefusesGroupIds) {
    // The file is not created, so the child ends by the kill alone.
    const int pid = Start_Process((kChild + " wait " + root_ + "/never").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::KillProcess(pid), 0);
    EXPECT_TRUE(WaitUntil([&] { return Check_Process(pid) == -1; }));
    EXPECT_TRUE(WaitUntil([&] { return !Exists("/proc/" + std::to_string(pid)); }));
    EXPECT_EQ(platform::KillProcess(0), -1);
    EXPECT_EQ(platform::KillProcess(-1), -1);
}

}  // namespace
