// Two nodes started by `zor` on 127.0.0.1, a down node whose line to its up
// node asks for the security exchange and the data exit: with the exit
// library in both homes the line logs in through the exchange; without it
// the connecting kernel fails the exchange with error 2000 and tries again
// after its wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "node/segments.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::FreePort;
namespace fs = std::filesystem;

// One node of the pair: its own tree, namespace and home (the build's
// programs, and an exit library when given).
class PairNode {
public:
    PairNode(const std::string& name, const char* exitLib) {
        static int serial = 0;
        ns_ = "zl" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        std::string pattern = (fs::temp_directory_path() / "zorpair.XXXXXX").string();
        root_ = mkdtemp(pattern.data()) ? pattern : "";
        for (const char* dir : {"home", "home/lib", "conf", "log", "files", "msg"}) fs::create_directories(root_ + "/" + dir);
        fs::create_directory_symlink(std::string(ZOR_BUILD_HOME) + "/bin", root_ + "/home/bin");
        if (exitLib != nullptr) fs::create_symlink(exitLib, root_ + "/home/lib/libchannelexit.so");
        name_ = name;
    }
    ~PairNode() {
        if (started_) Zor({"-cabort", "-y"});
        Use();
        for (const pid_t pid : e2e::NodeProcesses()) {
            ADD_FAILURE() << "process " << pid << " of node " << name_ << " outlived the test";
            kill(pid, SIGKILL);
        }
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(ns_ + "%%", 0) == 0) shm_unlink(("/" + file).c_str());
        }
        fs::remove_all(root_, error);
    }

    // The process environment of this node, for what runs next.
    void Use() const {
        setenv("ZORIPCNS", ns_.c_str(), 1);
        setenv("ZORHOMEDIR", (root_ + "/home").c_str(), 1);
        setenv("ZORCONFDIR", (root_ + "/conf").c_str(), 1);
        setenv("ZORLOGDIR", (root_ + "/log").c_str(), 1);
        setenv("ZORFILESDIR", (root_ + "/files").c_str(), 1);
        setenv("ZORMSGDIR", (root_ + "/msg").c_str(), 1);
    }
    zortest::RunResult Zor(const std::vector<std::string>& args) const {
        Use();
        return zortest::RunProgram(root_, e2e::kZor, args);
    }
    void Start(const std::string& config) {
        zortest::WriteFile(root_ + "/conf/KeshUser.Conf", config);
        const zortest::RunResult start = Zor({});
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << SysLog();
        started_ = true;
    }
    std::string SysLog() const { return zortest::ReadFile(root_ + "/log/Pelmorix.sys"); }
    std::string PktLog() const { return zortest::ReadFile(root_ + "/log/Pelmorix.pkt"); }

    // State and security bits of every line.
    struct Lines {
        int count;
        std::uint8_t stats[16];
        std::int32_t secBits[16];
    };
    Lines ReadLines() const {
        Use();
        return e2e::ReadTables<Lines>([] {
            Lines lines{};
            const KrnlShmView& krnl = View().Krnl;
            lines.count = std::min(krnl.Head->LineNum, 16);
            const auto* sip = reinterpret_cast<const SIP*>(krnl.SIP);
            for (int i = 0; i < lines.count; ++i) {
                lines.stats[i] = sip[i].stats;
                lines.secBits[i] = sip[i].SecExitDefine;
            }
            return lines;
        });
    }
    // The first line in state `stats` from line 1 on, or -1.
    int LineIn(std::uint8_t stats) const {
        const Lines lines = ReadLines();
        for (int i = 1; i < lines.count; ++i)
            if (lines.stats[i] == stats) return i;
        return -1;
    }

private:
    std::string name_, ns_, root_;
    bool started_ = false;
};

std::string System(int listenPort) {
    return zortest::SmallSystem("ListenPort = " + std::to_string(listenPort) + "\nTimeV = 1\nLogLevel = Log_1\n");
}

std::string UpConfig(int listenPort) {
    return System(listenPort) + "[SelfNode]\nLocalNodeName = NODEU\n[DownNode]\n" + zortest::DownNode("NODED") +
           "[RecvQueue]\n" + zortest::RecvQueue("RQ");
}

std::string DownConfig(int listenPort, int upPort) {
    return System(listenPort) + "[SelfNode]\nLocalNodeName = NODED\n[UpNode]\n" +
           zortest::UpNode("NODEU", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(upPort) +
                                        "\nConnTime = 10\nConnWaitTime = 1\nBeatTime = 2\nDeadTime = 20\n"
                                        "SecurityExitFlag = NetSec|TransSec\n") +
           "[RecvQueue]\n" + zortest::RecvQueue("RQ");
}

// The up node NODEU and its down node NODED, started in that order.
struct NodePair {
    PairNode up;
    PairNode down;
    NodePair(const char* upExitLib, const char* downExitLib) : up("NODEU", upExitLib), down("NODED", downExitLib) {
        const int upPort = FreePort();
        up.Start(UpConfig(upPort));
        down.Start(DownConfig(FreePort(), upPort));
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LinkExit, TheLineLogsInThroughTheSecurityExchangeOfBothNodesExitLibraries) {
    NodePair pair(LINKEXIT_LIB_XOR, LINKEXIT_LIB_XOR);
    const PairNode& up = pair.up;
    const PairNode& down = pair.down;
    ASSERT_TRUE(e2e::WaitFor([&] { return down.LineIn(SIP_CONNECTED) == 1; }, 60s))
        << down.SysLog() << up.SysLog();
    ASSERT_TRUE(e2e::WaitFor([&] { return up.LineIn(SIP_CONNECTED) >= 1; }, 20s)) << up.SysLog();
    // Both ends run the line with the bits the connecting node's exchange
    // carried: the data exit is on for every block either way.
    EXPECT_EQ(down.ReadLines().secBits[1], kSecNetSec | kSecTransSec);
    EXPECT_EQ(up.ReadLines().secBits[up.LineIn(SIP_CONNECTED)], kSecNetSec | kSecTransSec);

    // The registration follows the exchange; exchange packets never reach
    // the packet log, and beats keep coming.
    ASSERT_TRUE(e2e::WaitFor([&] { return Count(up.PktLog(), "|RCV|NETCTL|[NODED]=>[NODEU], Type=1,") >= 1; }, 20s))
        << up.PktLog();
    const std::string upLog = up.PktLog();
    EXPECT_EQ(Count(upLog, "|RCV|NETCTL|[NODED]=>[NODEU], Type=2,"), 1u) << upLog;
    EXPECT_EQ(Count(down.PktLog(), "|RCV|NETCTL|[NODEU]=>[NODED], Type=3,"), 1u) << down.PktLog();
    EXPECT_EQ(Count(upLog + down.PktLog(), "Type=13"), 0u);
    EXPECT_EQ(Count(up.SysLog() + down.SysLog(), "SecChannelExit error"), 0u);
}

TEST(LinkExit, AMissingExitLibraryFailsTheExchangeWithError2000AndTheLineTriesAgain) {
    NodePair pair(LINKEXIT_LIB_XOR, nullptr);
    const PairNode& up = pair.up;
    const PairNode& down = pair.down;
    const std::string failed = "StartSecSession: SecChannelExit error, idx=1 [NODEU]";
    ASSERT_TRUE(e2e::WaitFor([&] { return Count(down.SysLog(), failed) >= 2; }, 60s)) << down.SysLog();
    const std::string log = down.SysLog();
    EXPECT_NE(log.find("|2000:"), std::string::npos) << log;
    EXPECT_NE(log.find("In InitExitProc: get dll error, dllname=libchannelexit.so"), std::string::npos);
    EXPECT_EQ(up.LineIn(SIP_CONNECTED), -1);
    EXPECT_EQ(Count(up.PktLog(), "Type=2,"), 0u);   // never registered
}

}  // namespace
