/*
 * Brings up a real node for each test and takes it down again. SetUp links the built programs into
 * the node's home, picks the ports, writes the configuration, lets the derived fixture add files,
 * and then runs zor and polls until the agent answers a station. Tests reach the node from two
 * sides: as stations over port_, proved with the secret read from the configuration directory, or
 * as applications logged in from a child process. TearDown aborts a started node and fails the
 * test if a process survives.
 */
#include "agent_node.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "zor/zor_test_util.h"

namespace agenttest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kBuildBin = std::string(ZOR_BUILD_HOME) + "/bin";

// A port p for the agent such that p - 2 and p - 1 (the node's own ports)
// are free as well.
int FreeAgentPort() {
    // All three sockets are open at once while a candidate is checked, and are closed on return so
    // that the node can bind the ports. For 40002, ports 40000 and 40001 must be free too. After
    // 50 failed attempts the result is 0, which SetUp refuses.
    for (int attempt = 0; attempt < 50; ++attempt) {
        platform::TcpSocket probe = platform::ListenTcp("127.0.0.1", 0);
        const int port = platform::LocalPort(probe);
        if (port < 2000) continue;
        platform::TcpSocket below = platform::ListenTcp("127.0.0.1", port - 2);
        platform::TcpSocket next = platform::ListenTcp("127.0.0.1", port - 1);
        if (below.open() && next.open()) return port;
    }
    return 0;
}

std::string Config(int agentPort, const std::string& systemExtra, const std::string& sectionsExtra) {
    const std::string base = std::to_string(agentPort - 2);
    // A non-empty systemExtra replaces the PubSubFlag line, so it has to set that flag itself.
    // Program 200 is the one RunApp logs in as.
    return "[System]\nProcessNum = 8\nZcliProcNum = 2\nQINNum = 50\nQOUTNum = 50\nQAUXNum = 50\n"
           "SendBufferNum = 100\nRecvBufferNum = 100\nSuperviseFlag = 1\nClientFlag = 0\n" +
           (systemExtra.empty() ? "PubSubFlag = 0\n" : systemExtra) + "ListenPort = " + base + "\n"
           "[SelfNode]\nLocalNodeName = N0\n"
           "[UpNode]\n[UpNodeRecord]\nUpName = UP\nNodeIP = 127.0.0.1\nConnPort = " + std::to_string(agentPort - 1) +
           "\n"
           "[Program]\n[ProgramRecord]\nProgramNo = 200\nProgramFlag = Client\nProgramMaxNum = 3\nProgramName = app\n"
           "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\n"
           "QueRecordNum = 10\nQueSpaceSize = 20\n"
           "[RecvQueue]\n"
           "[RecvQueueRecord]\nQueRcvName = RQA\nQueRecordNum = 20\nQueSpaceSize = 40\nQueSaveMode = Buff\nQuePrgNo = -1\n"
           "[RecvQueueRecord]\nQueRcvName = RQD\nQueRecordNum = 20\nQueSpaceSize = 40\nQueSaveMode = Disk\nQuePrgNo = -1\n" +
           sectionsExtra;
}

}  // namespace

void AgentNode::SetUp() {
    fs::create_directories(Home("bin"));
    for (const char* program : {"zor", "zord", "zormoni", "zorsupervise"})
        fs::create_symlink(kBuildBin + "/" + program, Home("bin/") + program);
    fs::create_directory_symlink(std::string(ZOR_BUILD_HOME) + "/lib", Home("lib"));
    port_ = FreeAgentPort();
    ASSERT_NE(port_, 0);
    zortest::WriteFile(Conf("KeshUser.Conf"), Config(port_, SystemExtra(), SectionsExtra()));
    BeforeStart();
    std::string out;
    ASSERT_EQ(RunZor({}, &out), 0) << out << node_.SysLogText();
    // Set only once zor has succeeded. TearDown also runs after a failed SetUp, and this keeps it
    // from aborting a node that never started.
    started_ = true;
    ASSERT_TRUE(WaitAgentUp(30s)) << node_.SysLogText();
}

void AgentNode::TearDown() {
    if (started_) RunZor({"-cabort", "-y"});
    // What the node started ends with it (the agent included).
    WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s);
    // Whatever is left after the 20 seconds counts as a failure and is killed, so that it does not
    // linger into later tests.
    for (const pid_t pid : e2e::NodeProcesses()) {
        ADD_FAILURE() << "process " << pid << " of the node outlived the test";
        kill(pid, SIGKILL);
    }
}

int AgentNode::RunZor(const std::vector<std::string>& args, std::string* out) {
    const zortest::RunResult r = zortest::RunProgram(node_.root(), Home("bin/zor"), args);
    if (out != nullptr) *out = r.out + r.err;
    return r.exitCode;
}

bool AgentNode::WaitAgentUp(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each pass uses a new connection and reads the secret again, as its file may not exist
        // until the agent has made it. The limit is checked between passes, so a slow one can
        // overrun it.
        station::Station s;
        if (s.Connect(port_) && s.Authenticate(Secret())) {
            const auto reply = s.Ask("Z");
            if (reply && reply->Rows.size() == 1 && reply->Rows[0].size() == 4 && reply->Rows[0][2] == "1") return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

std::string AgentNode::Secret() const {
    const std::string secret = zortest::ReadFile(Conf("zorsupervise.secret"));
    // Without a newline find gives npos, and substr then keeps the whole text.
    return secret.substr(0, secret.find('\n'));
}

station::Station AgentNode::Connected() {
    station::Station s = Unproven();
    // EXPECT, since ASSERT cannot be used in a function that returns a value; the station is
    // returned even when the proof failed.
    EXPECT_TRUE(s.Authenticate(Secret()));
    return s;
}

station::Station AgentNode::Unproven() {
    station::Station s;
    EXPECT_TRUE(s.Connect(port_));
    return s;
}

int AgentNode::RunApp(const std::function<void(ZOR_ID&)>& body) {
    // The child's exit code carries failures back to the caller. A failed ASSERT inside body
    // leaves only body, so the logout still runs.
    return nodefix::RunChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 200, 0), 0) << id.zorerrno;
        body(id);
        EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
    });
}

void AgentNode::PutMessages(const char* queue, const std::string& prefix, int count) {
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (int k = 0; k < count; ++k) {
                      ZORMSG_INFO info{};
                      info.MsgType = BUF_MSG;
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                      // Names are numbered from 0: prefix m with count 3 puts m0, m1 and m2.
                      std::snprintf(info.MsgName, sizeof info.MsgName, "%s%d", prefix.c_str(), k);
                      info.PriorNo = 4;
                      info.Expiry = -1;
                      char body[] = "payload";
                      // Counts the terminating zero as well, so the length is 8.
                      info.MsgLen = sizeof body;
                      ASSERT_EQ(zor_putmsg(&id, &info, body, 10), 0) << id.zorerrno;
                  }
              }),
              0);
}

}  // namespace agenttest
