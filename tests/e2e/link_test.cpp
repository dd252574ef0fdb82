// Two nodes started by `zor` on 127.0.0.1, each with its own directories,
// namespace and port: the down node LEAF logs in to its up node HUB, the
// line beats, and after LEAF's kernel is killed and started again it logs in
// anew while HUB reports the lost line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "node/log.h"
#include "node/segments.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using zortest::RunProgram;

constexpr const char* kNodeVars[] = {"ZORIPCNS", "ZORHOMEDIR", "ZORCONFDIR", "ZORLOGDIR", "ZORFILESDIR", "ZORMSGDIR"};
constexpr const char* kLeafPassword = "WqLeafHash001";

// One node of the pair: its directories and the environment that selects it.
struct Node {
    explicit Node(const std::string& config) : dir(std::make_unique<nodefix::NodeDir>()) {
        setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
        for (const char* var : kNodeVars) vars[var] = std::getenv(var);
        zortest::WriteFile(dir->root() + "/conf/KeshUser.Conf", config);
    }
    void Select() const {
        for (const auto& [var, value] : vars) setenv(var.c_str(), value.c_str(), 1);
    }
    std::string Trace() const { return dir->DbgLogText("zord.dbg"); }
    // A line row of this node, read by an attached child.
    SIP Line(int idx) const {
        Select();
        return ReadTables<SIP>([idx] { return reinterpret_cast<SIP*>(View().Krnl.SIP)[idx]; });
    }

    std::unique_ptr<nodefix::NodeDir> dir;
    std::map<std::string, std::string> vars;
};

// A small node with a full trace; systemExtra goes into [System], selfExtra
// into [SelfNode], links are the node sections.
std::string Config(const std::string& self, const std::string& systemExtra, const std::string& selfExtra,
                   const std::string& links) {
    return "[System]\nProcessNum = 4\nZcliProcNum = 2\nSendBufferNum = 40\nRecvBufferNum = 40\n"
           "SuperviseFlag = 0\nClientFlag = 0\nLogLevel = Log_1\nTimeV = 1\nDebugLevel = DEBL4\n"
           "DebugMode = 0x3000fff\n" + systemExtra + "[SelfNode]\nLocalNodeName = " + self + "\n" + selfExtra +
           links +
           "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = Q\nQueRecordNum = 10\nQueSpaceSize = 10\nQueSaveMode = Buff\n";
}

class TwoNodes : public testing::Test {
protected:
    TwoNodes()
        : port_(FreePort()),
          hub_(Config("HUB", "ListenPort = " + std::to_string(port_) + "\n", "",
                      std::string("[DownNode]\n[DownNodeRecord]\nDownName = LEAF\nDownPassword = ") + kLeafPassword +
                          "\n")),
          leaf_(Config("LEAF", "", std::string("LocalPassword = ") + kLeafPassword + "\n",
                       "[UpNode]\n[UpNodeRecord]\nUpName = HUB\nNodeIP = 127.0.0.1\nConnPort = " +
                           std::to_string(port_) + "\nBeatTime = 1\nDeadTime = 4\nConnTime = 5\nConnWaitTime = 1\n")) {}

    void Start(const Node& node) {
        node.Select();
        const auto start = RunProgram(node.dir->root(), kZor, {});
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << node.dir->SysLogText();
    }
    void TearDown() override {
        for (Node* node : {&leaf_, &hub_}) {
            node->Select();
            RunProgram(node->dir->root(), kZor, {"-cabort", "-y"});
            for (const pid_t pid : NodeProcesses()) {
                ADD_FAILURE() << "process " << pid << " of the node outlived the test";
                kill(pid, SIGKILL);
            }
        }
        leaf_.Select();
        leaf_.dir.reset();
        hub_.Select();
        hub_.dir.reset();
    }
    // HUB's first down-node slot: line 0 listens, no up node, so line 1.
    static constexpr int kHubSlot = 1;
    static constexpr int kLeafUpLine = 1;
    bool LoggedIn() const {
        return leaf_.Line(kLeafUpLine).stats == SIP_CONNECTED && hub_.Line(kHubSlot).stats == SIP_CONNECTED;
    }

    int port_;
    Node hub_;
    Node leaf_;
};

TEST_F(TwoNodes, LogInBeatAndLogInAgainAfterTheDownKernelIsKilled) {
    ASSERT_NO_FATAL_FAILURE(Start(hub_));
    ASSERT_NO_FATAL_FAILURE(Start(leaf_));
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(); }, 30s)) << hub_.dir->SysLogText() << leaf_.dir->SysLogText();
    EXPECT_NE(hub_.Trace().find("code [1000]"), std::string::npos);
    EXPECT_NE(leaf_.Trace().find("code [1001]"), std::string::npos);
    EXPECT_STREQ(hub_.Line(kHubSlot).PeerName, "LEAF");

    // Longer than the dead time: only the beats keep the line up.
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(LoggedIn());
    EXPECT_EQ(hub_.dir->SysLogText().find("rcv timeout"), std::string::npos);
    EXPECT_EQ(leaf_.dir->SysLogText().find("rcv timeout"), std::string::npos);
    EXPECT_NE(leaf_.Trace().find("zo_send: snd suc, idx=1 [HUB] udtype=1"), std::string::npos);

    leaf_.Select();
    const int kernel = KernelSlotPid(kPrgKernel);
    ASSERT_GT(kernel, 0);
    kill(kernel, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return hub_.Trace().find("code [1100]") != std::string::npos; }, 30s))
        << hub_.dir->SysLogText();
    RunProgram(leaf_.dir->root(), kZor, {"-cabort", "-y"});
    ASSERT_TRUE(WaitFor([] { return NodeProcesses().empty(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(Start(leaf_));
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(); }, 30s)) << hub_.dir->SysLogText() << leaf_.dir->SysLogText();
}

}  // namespace
