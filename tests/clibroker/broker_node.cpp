/*
 * Builds a private home directory of links to the built programs, writes both configurations from
 * their templates, starts a node there and ends it after the test. The virtual functions of the
 * fixture supply the broker program, replacement values and extra sections, and SetUp asks for
 * them before it runs zor. Tests may begin only when the broker has accepted a probe connection
 * and logged its close. TearDown aborts a node still marked as started and kills processes that
 * outlive it. The free functions at the end move whole byte blocks over a client socket with a
 * ten-second deadline.
 */
#include "broker_node.h"

#include <poll.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "e2e/e2e_node.h"
#include "zor/zor_test_util.h"

namespace brokertest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kBuildBin = std::string(ZOR_BUILD_HOME) + "/bin";

// conf with each "Key = value" line's value put in place of the key's.
std::string WithValues(std::string conf, const std::vector<std::string>& values) {
    for (const std::string& line : values) {
        // The leading newline ties the key to the start of a line: "TaskNum = 3" becomes the key
        // "\nTaskNum = ", which does not match inside "SessionPerTaskNum = 4".
        const std::string key = "\n" + line.substr(0, line.find(' ')) + " = ";
        const std::size_t at = conf.find(key);
        if (at == std::string::npos) {
            // A value the file leaves to its default goes into the System section.
            const std::string section = "\n[System]\n";
            // The new line goes directly below the section's heading. A file without that heading
            // stays as it is.
            const std::size_t system = conf.find(section);
            if (system != std::string::npos) conf.insert(system + section.size(), line + "\n");
            continue;
        }
        // The old value ends at a tab or at the line's end, so text after a tab stays in place. If
        // neither follows, the replacement runs to the end of the file.
        const std::size_t end = conf.find_first_of("\t\n", at + 1);
        conf.replace(at + 1, end - at - 1, line);
    }
    return conf;
}

std::string NodeConfig(int port, const std::vector<std::string>& values) {
    std::string conf = WithValues(zortest::ReadFile(ZOR_DEFAULT_CONF), values);
    const std::string off = "ClientFlag = 0";
    // The template must contain this exact text, because replace throws std::out_of_range when
    // find returns npos.
    conf.replace(conf.find(off), off.size(), "ClientFlag = 1\nListenPort = " + std::to_string(port));
    return conf;
}

}  // namespace

std::string BrokerNode::BrokerProgram() const { return TESTAGENT_BROKER; }

void BrokerNode::SetUp() {
    fs::create_directories(Path("home/bin"));
    for (const char* program : {"zor", "zord", "zormoni", "zorpsbroker"})
        fs::create_symlink(kBuildBin + "/" + program, Path("home/bin/") + program);
    fs::create_symlink(BrokerProgram(), Path("home/bin/zorclibroker"));
    fs::create_directory_symlink(std::string(ZOR_BUILD_HOME) + "/lib", Path("home/lib"));
    setenv("ZORHOMEDIR", Path("home").c_str(), 1);
    // The broker listens one port above the node's ListenPort, and 0 means that no port was found.
    const int port = e2e::FreeNodePort();
    ASSERT_NE(port, 0);
    brokerPort_ = port + 1;
    // Values are replaced before the sections are appended, so a replacement cannot change a line
    // of the added sections.
    zortest::WriteFile(Path("conf/KeshUser.Conf"), NodeConfig(port, NodeValues()) + NodeSections());
    zortest::WriteFile(Path("conf/KeshCliBroker.Conf"),
                       WithValues(zortest::ReadFile(CLIBROKER_TEMPLATE_CONF), BrokerValues()) + BrokerSections());
    std::string out;
    ASSERT_EQ(RunHomeProgram("zor", {}, &out), 0) << out << node_.SysLogText();
    // Set only after zor succeeded. TearDown also runs when SetUp fails, and must then not try to
    // abort a node that never started.
    started_ = true;
    ASSERT_TRUE(e2e::WaitFor([this] { return Connect().open(); }, 30s))
        << zortest::ReadFile(Path("log/KeshCliBroker.sys")) << node_.SysLogText();
    // Task 0 took the probe; tests start once it has let it go.
    ASSERT_TRUE(e2e::WaitFor(
        [this] { return zortest::ReadFile(Path("log/KeshCliBroker.log0")).find("a client closed") != std::string::npos; }, 10s));
}

void BrokerNode::TearDown() {
    if (started_) RunHomeProgram("zor", {"-cabort", "-y"});
    // The result is not needed here, as the loop below reports each process that is still left.
    e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s);
    for (const pid_t pid : e2e::NodeProcesses()) {
        ADD_FAILURE() << "process " << pid << " of the node outlived the test";
        kill(pid, SIGKILL);
    }
}

int BrokerNode::RunHomeProgram(const std::string& program, const std::vector<std::string>& args, std::string* out,
                               std::string* err) {
    const zortest::RunResult r = zortest::RunProgram(node_.root(), Path("home/bin/") + program, args);
    if (out != nullptr) *out = r.out;
    if (err != nullptr) *err = r.err;
    return r.exitCode;
}

platform::TcpSocket BrokerNode::Connect() const { return platform::ConnectTcp("127.0.0.1", brokerPort_, 2s); }

std::vector<pid_t> BrokerNode::BrokerPids() const {
    std::vector<pid_t> found;
    for (const pid_t pid : e2e::NodeProcesses()) {
        std::error_code gone;
        // The exe link leads to the file the symlink in bin/ points at, so the name to compare is
        // that of BrokerProgram(), not zorclibroker. A process that ends between the listing and
        // this read sets the error code and is skipped.
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone);
        if (!gone && exe.filename() == fs::path(BrokerProgram()).filename()) found.push_back(pid);
    }
    return found;
}

bool BrokerNode::ClosedWithin(const platform::TcpSocket& socket, std::chrono::seconds limit) {
    // A negative result counts as closed. Each try may take one byte from the stream, so replies
    // that matter must be read before this is called.
    return e2e::WaitFor(
        [&socket] {
            char byte;
            return platform::RecvSome(socket, {&byte, 1}) < 0;
        },
        limit);
}

bool SendBytes(const platform::TcpSocket& socket, const frametest::Bytes& bytes) {
    return platform::SendAll(socket, {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                             std::chrono::steady_clock::now() + 10s);
}

frametest::Bytes ReceiveBytes(const platform::TcpSocket& socket, std::size_t n) {
    frametest::Bytes out(n);
    // All or nothing: when the n bytes do not arrive in time, the part that did is dropped and the
    // result is empty.
    if (!platform::RecvAll(socket, {reinterpret_cast<char*>(out.data()), n}, std::chrono::steady_clock::now() + 10s))
        out.clear();
    return out;
}

}  // namespace brokertest
