// The real broker on a node started by zor, flooded with connections while
// its descriptor limit is just above what it holds: it must not spin on the
// accept it cannot complete, must keep its log small, and must serve a good
// client again soon after the flood goes.
#include <sys/resource.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "broker_node.h"
#include "e2e/e2e_node.h"
#include "support/descriptor_flood.h"
#include "thin_client.h"
#include "zor/zor_test_util.h"

namespace brokertest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FloodedBroker : public BrokerNode {
protected:
    std::string BrokerProgram() const override { return std::string(ZOR_BUILD_HOME) + "/bin/zorclibroker"; }

    // Lines of every log of the broker.
    std::size_t BrokerLogLines() const {
        std::size_t lines = 0;
        for (const auto& entry : fs::directory_iterator(Path("log")))
            if (entry.path().filename().string().rfind("KeshCliBroker", 0) == 0)
                lines += floodtest::LineCount(zortest::ReadFile(entry.path().string()));
        return lines;
    }
};

TEST_F(FloodedBroker, ServesAgainAfterAFloodWithoutSpinningOrFillingItsLog) {
    const std::vector<pid_t> brokers = BrokerPids();
    ASSERT_EQ(brokers.size(), 1u);
    const pid_t broker = brokers[0];
    ASSERT_TRUE(floodtest::LimitDescriptors(broker, 8)) << std::strerror(errno);
    const floodtest::FloodOutcome flood =
        floodtest::FloodAndRecover("broker", broker, brokerPort_, 200, [&] { return BrokerLogLines(); });
    EXPECT_LT(flood.busyHeld, 0.5);
    EXPECT_LT(flood.busyAfter, 0.2);
    EXPECT_LT(flood.logGrowth, 1000u);
    const std::string errors = zortest::ReadFile(Path("log/KeshCliBroker.sys"));
    EXPECT_NE(errors.find("out of descriptors"), std::string::npos);
    // The paced failures are one incident: its first line and its summary.
    EXPECT_LE(floodtest::Occurrences(errors, "csock_accept failed"), 2u) << errors;

    thintest::ThinClient client(brokerPort_);
    ASSERT_TRUE(client.open());
    EXPECT_GE(client.Login(), 0) << zortest::ReadFile(Path("log/KeshCliBroker.log0"));
}

}  // namespace
}  // namespace brokertest
