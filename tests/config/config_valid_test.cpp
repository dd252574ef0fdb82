// The one validity check as the text reader applies it: counts checked one by
// one and summed without overflow, sizes a node cannot use refused with the
// reason, and only regular files of a sane size read at all.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/config_valid.h"
#include "config_fixture.h"

namespace configtest {
namespace {

std::string WithNodes(const std::string& system, const std::string& up, const std::string& down = "") {
    return "[System]\n" + system + "[SelfNode]\nLocalNodeName = N0\n[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 7000\n" + up +
           "[DownNode]\n[DownNodeRecord]\nDownName = DN\n" + down +
           "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\n";
}

struct Refused {
    const char* name;
    std::string text;
    const char* reason;
};

class RefusedConfig : public ConfigTest, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedConfig, FailsTheLoadWithTheReasonAndLeavesNothingLoaded) {
    WriteFile(Path("test.Conf"), GetParam().text);
    EXPECT_EQ(LoadConfigText(Path("test.Conf").c_str()), -1);
    EXPECT_TRUE(Logged(GetParam().reason)) << Log();
    EXPECT_EQ(CfgSystem(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedConfig,
    testing::Values(
        // One kind's negative total must not hide the other's huge one.
        Refused{"NegativeDownNodeBuffersAgainstHugeUpNode",
                WithNodes("", "SysBuffNum = 2147483647\n", "SysBuffNum = -2147483647\n"),
                "DownNodeRecord 0: SysBuffNum is -2147483647"},
        Refused{"NegativeRouteBuffers", WithNodes("", "RouteBuffNum = -1\n"), "UpNodeRecord 0: RouteBuffNum is -1"},
        Refused{"TotalBeyond32Bits", WithNodes("", "SysBuffNum = 2000000000\n", "SysBuffNum = 2000000000\n"),
                "totals: SysBuffNum + QueSysQNum is 4000000010"},
        Refused{"NegativeSendSlots", WithNodes("", "") + "QueSndMsgNum = -5\n",
                "SendQueueRecord 0: QueSndMsgNum is -5"},
        Refused{"NoApplicationRows", WithNodes("ProcessNum = 0\n", ""), "System: ProcessNum is 0"},
        Refused{"ApplicationRowsNotANumber", WithNodes("ProcessNum = abc\n", ""),
                "line=2, not an integer, field [ProcessNum] = [abc]"},
        Refused{"ReceivePoolSmallerThanSendPool", WithNodes("SendBufferNum = 10\nRecvBufferNum = 5\n", ""),
                "RecvBufferNum 5 is below SendBufferNum 10"},
        Refused{"CarriageReturnInsideAValue", WithNodes("", "NodeIP = 10.0\r.0.1\n"),
                "line=8, value holds a carriage return"}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

TEST_F(ConfigTest, TheSameNodesWithUsableCountsLoad) {
    WriteFile(Path("test.Conf"), WithNodes("SendBufferNum = 10\nRecvBufferNum = 10\n", "SysBuffNum = 100000\n",
                                           "SysBuffNum = 0\n"));
    EXPECT_EQ(LoadConfigText(Path("test.Conf").c_str()), 0) << Log();
    EXPECT_TRUE(CheckNodeConfig().Ok());
}

// What is not a regular file of a sane size is refused at once: a device
// or a FIFO would never end or never begin.
TEST_F(ConfigTest, OnlyRegularFilesOfASaneSizeAreRead) {
    const std::string fifo = Path("fifo.Conf"), dir = Path("dir.Conf"), huge = Path("huge.Conf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir);
    WriteFile(huge, kMinimal);
    ASSERT_EQ(truncate(huge.c_str(), kMaxParaFileSize + 1), 0);
    std::filesystem::create_symlink("/dev/zero", Path("zero.Conf"));
    for (const std::string& path : {fifo, dir, huge, Path("zero.Conf")}) {
        EXPECT_EQ(LoadConfigText(path.c_str()), -1) << path;
        EXPECT_TRUE(Logged("read TxtParaFile error, [" + path + "], not a regular file")) << Log();
    }
    // The start path gives up too, without falling back to a binary file.
    std::filesystem::create_symlink("/dev/zero", Conf());
    EXPECT_EQ(GetConfigFile(), -1);
    EXPECT_EQ(CfgSystem(), nullptr);
}

}  // namespace
}  // namespace configtest
