// The node's health as its tools and its start report it: the probe after
// the kernel was killed, and a start whose supervision agent cannot come up.
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_node.h"
#include "node/process.h"
#include "platform/tcp_stream.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using zortest::RunProgram;
using zortest::RunResult;

const std::string kZorChkSys = std::string(ZOR_BUILD_HOME) + "/bin/zorchksys";

class KilledKernel : public NodeTest {};

// The kernel's started flag outlives a kill -9: the probe and a login must
// look at the process as well.
TEST_F(KilledKernel, ProbeSaysNoAndLoginFailsUntilTheNodeIsStartedAgain) {
    // The probe must say yes while the kernel lives, or its "n" after the kill would prove
    // nothing.
    const RunResult up = RunProgram(node_.root(), kZorChkSys, {"1"});
    EXPECT_EQ(up.exitCode, 0);
    EXPECT_EQ(up.out, "y\n");

    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);
    // kill returns before the process is gone, so the probe waits until Check_Process turns
    // nonzero; asked sooner, it could still see a live kernel.
    ASSERT_TRUE(WaitFor([&] { return Check_Process(kernel) != 0; }, 20s));
    const RunResult down = RunProgram(node_.root(), kZorChkSys, {"2"});
    EXPECT_EQ(down.out, "n\n");
    // Exit code -1 is kept apart from -2, which the probe gives on a node that was never started
    // (see help_test.cpp).
    EXPECT_EQ(down.exitCode, -1) << "the node is there, its kernel is not";
    // A login by the same rule: refused with 29, the process left detached.
    EXPECT_EQ(nodefix::RunChild([] {
                  // The login runs in a child process, so a failed attach leaves no state in the
                  // test itself. After the refusal the two ways out differ: disconnecting
                  // succeeds, logging out fails with 13.
                  ZOR_ID id{};
                  EXPECT_EQ(zor_login(&id, 0, 0), -1);
                  EXPECT_EQ(id.zorerrno, 29);
                  EXPECT_EQ(zor_disconn(&id), 0) << "not attached, nothing to detach";
                  EXPECT_EQ(zor_logout(&id), -1);
                  EXPECT_EQ(id.zorerrno, 13);
              }),
              0);

    AbortAndStart();
    EXPECT_EQ(RunProgram(node_.root(), kZorChkSys, {"1"}).out, "y\n");
}

// Writes a configuration with the supervision agent switched on but starts nothing: each start is
// the test's own, since its exit code and output are what is checked.
class CompanionStart : public testing::Test {
protected:
    void SetUp() override {
        setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
        port_ = FreeNodePort();
        ASSERT_NE(port_, 0);
        std::string config = zortest::ReadFile(ZOR_DEFAULT_CONF);
        const std::string off = "SuperviseFlag = 0";
        // The replaced text must be in the default configuration: if it is missing, find gives
        // npos and replace throws, which fails the test instead of running it without the agent.
        config.replace(config.find(off), off.size(), "SuperviseFlag = 1\nListenPort = " + std::to_string(port_));
        zortest::WriteFile(Conf("KeshUser.Conf"), config);
    }
    void TearDown() override {
        RunProgram(node_.root(), kZor, {"-cabort", "-y"});
        // The result is not checked here, as the loop below reports and kills whatever is still
        // running after the wait.
        WaitFor([] { return NodeProcesses().empty(); }, 20s);
        for (const pid_t pid : NodeProcesses()) {
            ADD_FAILURE() << "process " << pid << " of the node outlived the test";
            kill(pid, SIGKILL);
        }
    }
    std::string Conf(const std::string& name) const { return node_.root() + "/conf/" + name; }

    nodefix::NodeDir node_;
    int port_ = 0;
};

// One way to keep the agent from starting. The socket passed to spoil belongs to the caller and
// outlives the call; mend undoes the rest, so each start meets a single obstacle.
struct Spoiler {
    const char* what;
    std::function<void(platform::TcpSocket&)> spoil;
    std::function<void()> mend;
};

TEST_F(CompanionStart, AnAgentThatCannotStartFailsTheStartAndLeavesTheNodeStopped) {
    const std::string secret = Conf("zorsupervise.secret");
    const std::string setting = Conf("zorsupervise.conf");
    const std::vector<Spoiler> spoilers{
        {"a secret file others can read",
         [&](platform::TcpSocket&) {
             zortest::WriteFile(secret, "a station secret\n");
             // Mode 0644 is set explicitly, so group and others can read the file whatever the
             // umask was.
             chmod(secret.c_str(), 0644);
         },
         [&] { std::remove(secret.c_str()); }},
        {"a setting file it cannot read",
         [&](platform::TcpSocket&) { zortest::WriteFile(setting, "NoSuchKey = 1\n"); },
         [&] { std::remove(setting.c_str()); }},
        {"its port taken",
         [&](platform::TcpSocket& holder) {
             // The agent's port is the node's listen port plus 2: with port_ 5000 this holds 5002
             // and leaves 5000 free for the kernel. Storing the socket in holder keeps it open
             // after the lambda returns.
             holder = platform::ListenTcp("127.0.0.1", port_ + 2);
             ASSERT_TRUE(holder.open());
         },
         [] {}},
    };
    for (const Spoiler& s : spoilers) {
        SCOPED_TRACE(s.what);
        // Declared inside the loop, so a port held for one pass is not carried into the next or
        // into the final start.
        platform::TcpSocket holder;
        s.spoil(holder);
        const RunResult start = RunProgram(node_.root(), kZor, {}, 120s);
        EXPECT_EQ(start.exitCode, -1) << start.out << node_.SysLogText();
        EXPECT_NE(start.out.find("zorsupervise did not start, the node is stopped.\n"), std::string::npos) << start.out;
        EXPECT_EQ(start.out.find("start OK"), std::string::npos) << start.out;
        // Left as after any failed start: nothing of the node runs or stays.
        EXPECT_TRUE(WaitFor([] { return NodeProcesses().empty(); }, 20s));
        EXPECT_TRUE(zortest::WaitNoObjects()) << zortest::Join(zortest::LiveObjects());
        s.mend();
    }
    // The same configuration with every obstacle removed must start, which shows that the failures
    // above came from the spoilers.
    const RunResult start = RunProgram(node_.root(), kZor, {}, 120s);
    EXPECT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
    EXPECT_EQ(RunProgram(node_.root(), kZorChkSys, {"1"}).out, "y\n");
}

}  // namespace
}  // namespace e2e
