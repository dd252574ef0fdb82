// The start/stop command where the machine is not its own: a full /dev/shm,
// another user beside the node, a user who cannot reach the node's objects.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "node/process.h"
#include "support/cannot_run_here.h"
#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

namespace fs = std::filesystem;

// A user and group with no account on this machine.
uid_t UnusedId() {
    for (uid_t id = 54321;; ++id)
        if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) return id;
}

// Runs body in a child under another user; its result is the exit code.
int RunAs(uid_t id, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(120);
        _exit(body());
    }
    return Reap(pid, std::chrono::seconds(120));
}

class Isolation : public testing::Test {
protected:
    void SetUp() override { UseStandinNode(node_.root(), STANDIN_HOME); }

    RunResult Zor(const std::vector<std::string>& args) { return RunProgram(node_.root(), ZOR_PATH, args); }

    int StandinPid(const std::string& name) const {
        return std::atoi(ReadFile(node_.root() + "/log/" + name + ".standin").c_str());
    }

    nodefix::NodeDir node_;
};

TEST_F(Isolation, FullShmFailsTheStartWithItsCodeAndLeavesNothing) {
    const std::string report = node_.root() + "/report";
    // In a mount namespace of its own with a small tmpfs on /dev/shm, the
    // child runs zor and records its exit code and what /dev/shm holds after.
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("zortest", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=1777") != 0) {
            _exit(77);
        }
        const RunResult r = RunProgram(node_.root(), ZOR_PATH, {});
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/dev/shm")) ++left;
        WriteFile(report, std::to_string(r.exitCode) + " " + std::to_string(left) + "\n" + r.out);
        _exit(0);
    }
    const int code = Reap(child, std::chrono::seconds(120));
    if (code == 77) return zortest::CannotRunHere("no private mount namespace with a tmpfs on /dev/shm allowed here");
    ASSERT_EQ(code, 0);
    std::istringstream result(ReadFile(report));
    int exitCode = 0;
    std::size_t left = 0;
    result >> exitCode >> left;
    EXPECT_EQ(exitCode, -1) << ReadFile(report);
    EXPECT_EQ(left, 0u);
    const std::string log = node_.SysLogText();
    EXPECT_NE(log.find("zo_creat failed!"), std::string::npos) << log;
    // The error line carries the system's code: no space left on device.
    EXPECT_NE(log.find(":28|"), std::string::npos) << log;
}

TEST_F(Isolation, StopOrAbortByAUserWhoCannotReachTheNodeFails) {
    if (geteuid() != 0) return zortest::CannotRunHere("needs root to act as another user");
    const uid_t other = UnusedId();
    // The node's directories are open to the other user; its objects are not.
    for (const char* dir : {"", "/conf", "/home", "/files", "/msg"})
        fs::permissions(node_.root() + dir, fs::perms(0755));
    fs::permissions(node_.root() + "/log", fs::perms(0777));
    const RunResult start = Zor({});
    ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
    const int kernel = StandinPid("zord");

    const struct {
        const char* command;
        const char* failed;
    } cases[] = {{"-cstop", "ZOR Quiescence stop failed!!!\n\n"}, {"-cabort", "ZOR stop failed!!!\n\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string out = node_.root() + "/log/other.out";
        const int code = RunAs(other, [&] {
            const RunResult r = RunProgram(node_.root() + "/log", ZOR_PATH, {c.command, "-y"});
            WriteFile(out, r.out);
            return r.exitCode == -1 ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadFile(out), c.failed);
        EXPECT_EQ(Check_Process(kernel), 0) << "the node was stopped";
    }
    EXPECT_EQ(Zor({"-cstop", "-y"}).exitCode, 0);
    EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
}

TEST_F(Isolation, AnotherUserRunsItsOwnNodeBesideTheFirst) {
    if (geteuid() != 0) return zortest::CannotRunHere("needs root to act as another user");
    const uid_t other = UnusedId();
    const RunResult start = Zor({});
    ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
    const int kernel = StandinPid("zord");

    // The other user's node: its own directories, the same object namespace.
    std::string second = (fs::temp_directory_path() / "zornode2.XXXXXX").string();
    ASSERT_NE(mkdtemp(second.data()), nullptr);
    for (const char* dir : {"conf", "log", "files", "msg"}) fs::create_directory(second + "/" + dir);
    WriteFile(second + "/conf/KeshUser.Conf", SmallConfig());
    for (const auto& entry : fs::recursive_directory_iterator(second))
        ASSERT_EQ(chown(entry.path().c_str(), other, other), 0);
    ASSERT_EQ(chown(second.c_str(), other, other), 0);

    const int code = RunAs(other, [&] {
        setenv("ZORCONFDIR", (second + "/conf").c_str(), 1);
        setenv("ZORLOGDIR", (second + "/log").c_str(), 1);
        setenv("ZORFILESDIR", (second + "/files").c_str(), 1);
        setenv("ZORMSGDIR", (second + "/msg").c_str(), 1);
        const RunResult up = RunProgram(second, ZOR_PATH, {});
        WriteFile(second + "/start.out", up.out);
        if (up.exitCode != 0) return 1;
        const RunResult down = RunProgram(second, ZOR_PATH, {"-cabort", "-y"});
        return down.exitCode == 0 ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << ReadFile(second + "/start.out") << ReadFile(second + "/log/Pelmorix.sys");
    EXPECT_EQ(Check_Process(kernel), 0);
    EXPECT_EQ(Zor({"-cstop", "-y"}).exitCode, 0);
    EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
    std::error_code ignored;
    fs::remove_all(second, ignored);
}

}  // namespace
}  // namespace zortest
