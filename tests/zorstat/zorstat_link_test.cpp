// The line displays of a node whose down node LEAFA is logged in: a second
// node, started by zor in directories and a namespace of its own, connects
// to the node under test on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "zorstat_node.h"

namespace {

using namespace std::chrono_literals;
using namespace stattest;

constexpr const char* kNodeVars[] = {"ZORIPCNS", "ZORHOMEDIR", "ZORCONFDIR", "ZORLOGDIR", "ZORFILESDIR", "ZORMSGDIR"};

using Environment = std::map<std::string, std::string>;

Environment Current() {
    Environment vars;
    for (const char* var : kNodeVars) vars[var] = std::getenv(var) != nullptr ? std::getenv(var) : "";
    return vars;
}

void Select(const Environment& vars) {
    for (const auto& [var, value] : vars) setenv(var.c_str(), value.c_str(), 1);
}

// The down node LEAFA, running while the object lives; the test process's
// environment selects the node under test outside the calls.
class LeafNode {
public:
    explicit LeafNode(int hubPort) : hub_(Current()) {
        dir_ = std::make_unique<nodefix::NodeDir>();
        setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
        leaf_ = Current();
        zortest::WriteFile(dir_->root() + "/conf/KeshUser.Conf",
                           "[System]\nProcessNum = 4\nZcliProcNum = 2\nSendBufferNum = 40\nRecvBufferNum = 40\n"
                           "SuperviseFlag = 0\nClientFlag = 0\n"
                           "[SelfNode]\nLocalNodeName = LEAFA\nLocalPassword = LeafSecret01\n"
                           "[UpNode]\n[UpNodeRecord]\nUpName = LOCAL\nNodeIP = 127.0.0.1\nConnPort = " +
                               std::to_string(hubPort) +
                               "\nBeatTime = 1\nDeadTime = 4\nConnTime = 5\nConnWaitTime = 1\n"
                               "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = Q\nQueRecordNum = 10\nQueSpaceSize = 10\n"
                               "QueSaveMode = Buff\n");
        const zortest::RunResult start = zortest::RunProgram(dir_->root(), e2e::kZor, {});
        started_ = start.exitCode == 0;
        EXPECT_TRUE(started_) << start.out << dir_->SysLogText();
        Select(hub_);
    }
    ~LeafNode() {
        Select(leaf_);
        if (started_) zortest::RunProgram(dir_->root(), e2e::kZor, {"-cabort", "-y"});
        EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s));
        dir_.reset();
        Select(hub_);
    }
    LeafNode(const LeafNode&) = delete;
    LeafNode& operator=(const LeafNode&) = delete;

private:
    Environment hub_, leaf_;
    std::unique_ptr<nodefix::NodeDir> dir_;
    bool started_ = false;
};

class ZorStatLinked : public StatNode {};

TEST_F(ZorStatLinked, ALoggedInDownNodeShowsItsLine) {
    const LeafNode leaf(listenPort_);
    zortest::RunResult lines;
    ASSERT_TRUE(e2e::WaitFor(
        [&] {
            lines = Stat({"-Z", "0", "-l"});
            return lines.out.find("\t[LEAFA]\t----------CONNECT IP=127.0.0.1 PORT=") != std::string::npos;
        },
        30s))
        << lines.out << node_.SysLogText();
    EXPECT_NE(lines.out.find("\t[UPPEER]\t----------DISCONN\n"), std::string::npos);
    EXPECT_NE(lines.out.find("\t[LEAFB]\t----------DISCONN\n"), std::string::npos);

    // Asked again should a loaded machine cost the line a beat meanwhile.
    zortest::RunResult line;
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
            line = Stat({"-Z", "0", "-m", "LEAFA", "-4"});
            return line.out.find("]: PeerName=[LEAFA], stats=2, FailFlag=0, sockid=") != std::string::npos;
        },
        30s))
        << line.out;
    EXPECT_EQ(line.exitCode, 0);
    EXPECT_NE(line.out.find("[SndAcksLinkHandle]: "), std::string::npos);
    EXPECT_NE(line.out.find(" LEAFA "), std::string::npos) << line.out;  // its adjacent-node row

    // Set-route: SQ1's window goes to UPPEER through LEAFA's line. LEAFA has
    // no way on to UPPEER: the check the window sends through it comes back
    // "not reaching" and the window leaves the line again. A look that comes
    // after that answer (a loaded machine) sets the route again.
    zortest::RunResult route, window;
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
            route = Stat({"-C", "UPPEER", "LEAFA"});
            window = Stat({"-Z", "0", "-S", "-w", "SQ1"});
            return route.out == "set route suc.\n" && window.out.find("PeerName=[LEAFA]") != std::string::npos;
        },
        30s))
        << route.exitCode << " " << route.out << window.out;
    EXPECT_EQ(Stat({"-C", "UPPEER", "LEAFB"}).out, "set route fail!\n");  // not connected
}

}  // namespace
