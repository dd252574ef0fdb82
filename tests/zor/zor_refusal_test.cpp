// Node creation from configurations with extreme per-node counts: every one
// is either sized and creatable or refused with a reason, never taken to a
// crash; the size tool and the start command agree because they run the
// same check and the same size computation.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "node/env.h"
#include "node/log.h"
#include "support/node_fixture.h"
#include "zor/zor_sizes.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

// An up-node and a down-node with the given count in the given field.
std::string TwoNodes(const std::string& field, long long up, long long down) {
    return SmallSystem() + "[SelfNode]\nLocalNodeName = N0\n[UpNode]\n" +
           UpNode("UP", field + " = " + std::to_string(up) + "\n") + "[DownNode]\n[DownNodeRecord]\nDownName = DN\n" +
           field + " = " + std::to_string(down) + "\n[SendQueue]\n" + SendQueue("SQ", "UP") + "[RecvQueue]\n" +
           RecvQueue("RQ");
}

struct Extreme {
    const char* name;
    const char* field;
    long long up, down;
};

class ExtremeCounts : public testing::TestWithParam<Extreme> {
protected:
    void SetUp() override { SetLogPrgId(kPrgStart); }
    void TearDown() override { FreeConfigRecords(); }
    nodefix::NodeDir node_;
};

TEST_P(ExtremeCounts, AreRefusedBeforeAnythingIsSized) {
    const Extreme& e = GetParam();
    WriteFile(node_.root() + "/conf/KeshUser.Conf", TwoNodes(e.field, e.up, e.down));
    ASSERT_EQ(CheckEnv(), 0);
    if (GetConfigFile() == 0) {
        // Loaded: each count is sane on its own, so the sizes must refuse.
        System sys = *CfgSystem();
        NodeShmHeads heads;
        EXPECT_NE(BuildShmHeads(&sys, &heads), 0);
    }
    EXPECT_NE(node_.SysLogText().find("|1501:"), std::string::npos) << node_.SysLogText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtremeCounts,
    testing::Values(Extreme{"SysBuffNumCancelling", "SysBuffNum", INT_MAX, -INT_MAX},
                    Extreme{"RouteBuffNumCancelling", "RouteBuffNum", INT_MAX, -INT_MAX},
                    Extreme{"SysBuffNumLowest", "SysBuffNum", 0, INT_MIN},
                    Extreme{"RouteBuffNumMinusOne", "RouteBuffNum", -1, 1},
                    Extreme{"SysBuffNumSumOverflows", "SysBuffNum", INT_MAX, INT_MAX},
                    Extreme{"RouteBuffNumHuge", "RouteBuffNum", INT_MAX, 0},
                    Extreme{"SysBuffNumHalves", "SysBuffNum", 1 << 30, 1 << 30}),
    [](const testing::TestParamInfo<Extreme>& info) { return info.param.name; });

// The configuration that once crashed zor -n with a 42 GB write.
TEST(CreateOnly, CancellingCountsFailTheStartWithoutACrash) {
    nodefix::NodeDir node;
    WriteFile(node.root() + "/conf/KeshUser.Conf", TwoNodes("SysBuffNum", INT_MAX, -INT_MAX));
    const RunResult r = RunProgram(node.root(), ZOR_PATH, {"-n0"});
    EXPECT_EQ(r.exitCode, -1) << r.out << r.err;
    // The reason reaches the console as well as the log.
    EXPECT_EQ(r.out.rfind("Configuration refused: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("SysBuffNum is -2147483647"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nZOR start failed,please check Pelmorix.sys!!!\n\n"), std::string::npos) << r.out;
    EXPECT_NE(node.SysLogText().find("SysBuffNum is -2147483647"), std::string::npos) << node.SysLogText();
}

}  // namespace
}  // namespace zortest
