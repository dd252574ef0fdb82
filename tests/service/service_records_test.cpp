// The stand-in service manager's files: status reports read back as written
// and refused when damaged, event texts kept to one line, and the shipped
// systemd unit accepted by systemd's own checker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/event_log.h"
#include "service/service_db.h"
#include "service/service_status.h"
#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace {

using service::ServiceState;

TEST(ServiceStatus, ReportsReadBackAndDamagedLinesAreSkipped) {
    nodefix::NodeDir dir;
    const std::string path = dir.root() + "/zor.status";
    const service::StatusReport written[] = {{ServiceState::kStartPending, 0, 0, 41},
                                             {ServiceState::kRunning, 0, 0, 41},
                                             {ServiceState::kStopPending, 0, 60000, 41},
                                             {ServiceState::kStopped, 1, 0, 41}};
    for (const auto& report : written) ASSERT_EQ(service::AppendStatus(path, report), 0);
    std::ofstream(path, std::ios::app) << "RUNNING pid=x exit=0 wait=0\nPAUSED pid=1 exit=0 wait=0\n\n";

    const auto read = service::ReadStatusSequence(path);
    ASSERT_EQ(read.size(), std::size(written));
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].State, written[i].State) << i;
        EXPECT_EQ(read[i].ExitCode, written[i].ExitCode) << i;
        EXPECT_EQ(read[i].WaitHintMs, written[i].WaitHintMs) << i;
        EXPECT_EQ(read[i].Pid, written[i].Pid) << i;
    }
}

TEST(ServiceEventLog, EachEventIsOneLineOfSourceZor) {
    nodefix::NodeDir dir;
    const std::string path = dir.root() + "/eventlog";
    ASSERT_EQ(service::WriteEvent(path, "Bad service request"), 0);
    ASSERT_EQ(service::WriteEvent(path, "two\nlines\r"), 0);
    const std::string log = zortest::ReadFile(path);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find(" zor information Bad service request\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" zor information two lines \n"), std::string::npos) << log;
}

TEST(ServiceDatabase, ImagePathNamesOneProgramEvenWithBlanks) {
    for (const auto& [image, program] : std::vector<std::pair<std::string, std::string>>{
             {"\"/opt/zor node/bin/ZorService\"", "/opt/zor node/bin/ZorService"},
             {"/usr/bin/ZorService", "/usr/bin/ZorService"},
             {"\"", "\""}})
        EXPECT_EQ(service::ImageProgram(image), program) << image;
}

// The unit as installed here: its program path set to this build's.
TEST(SystemdUnit, PassesSystemdAnalyzeVerify) {
    const std::string analyze = "/usr/bin/systemd-analyze";
    if (access(analyze.c_str(), X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed: unit not verified";
    nodefix::NodeDir dir;
    std::string unit = zortest::ReadFile(ZOR_UNIT_FILE);
    const std::string shipped = "/usr/local/bin/ZorService";
    ASSERT_NE(unit.find(shipped), std::string::npos);
    unit.replace(unit.find(shipped), shipped.size(), std::string(ZOR_BUILD_HOME) + "/bin/ZorService");
    const std::string path = dir.root() + "/zor.service";
    zortest::WriteFile(path, unit);
    const auto run = zortest::RunProgram(dir.root(), analyze, {"verify", path});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("zor.service"), std::string::npos) << run.err;
}

}  // namespace
