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
#include "exit_nodes.h"
#include "kernel/records/lines_records.h"
#include "node/segments.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::FreePort;
using e2e::PairNode;

// The up node NODEU and its down node NODED, started in that order.
struct NodePair {
    PairNode up;
    PairNode down;
    NodePair(const char* upExitLib, const char* downExitLib) : up("NODEU", upExitLib), down("NODED", downExitLib) {
        const int upPort = FreePort();
        up.Start(exitnodes::UpConfig(upPort));
        down.Start(
            exitnodes::DownConfig(FreePort(), upPort, "NetSec|TransSec", "[RecvQueue]\n" + zortest::RecvQueue("RQ")));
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
