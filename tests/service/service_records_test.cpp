// The stand-in service manager's files: status reports read back as written
// and refused when damaged, event texts kept to one line, and the shipped
// systemd unit accepted by systemd's own checker, rated safe enough by its
// security check, and hardened without hiding the node's shared objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/event_log.h"
#include "service/service_db.h"
#include "service/service_status.h"
#include "support/cannot_run_here.h"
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

// The systemd-analyze the build found; empty when there is none.
constexpr char kAnalyze[] = ZOR_SYSTEMD_ANALYZE;

// The unit as installed here: its program path set to this build's.
std::string InstalledUnit(const nodefix::NodeDir& dir) {
    std::string unit = zortest::ReadFile(ZOR_UNIT_FILE);
    const std::string shipped = "/usr/local/bin/ZorService";
    EXPECT_NE(unit.find(shipped), std::string::npos);
    if (unit.find(shipped) != std::string::npos)
        unit.replace(unit.find(shipped), shipped.size(), std::string(ZOR_BUILD_HOME) + "/bin/ZorService");
    const std::string path = dir.root() + "/zor.service";
    zortest::WriteFile(path, unit);
    return path;
}

TEST(SystemdUnit, PassesSystemdAnalyzeVerify) {
    if (*kAnalyze == 0) return zortest::CannotRunHere("no systemd-analyze: the unit cannot be verified");
    nodefix::NodeDir dir;
    const std::string path = InstalledUnit(dir);
    const auto run = zortest::RunProgram(dir.root(), kAnalyze, {"verify", path});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("zor.service"), std::string::npos) << run.err;
}

TEST(SystemdUnit, RatesFiveOrLessUnderSystemdAnalyzeSecurity) {
    if (*kAnalyze == 0) return zortest::CannotRunHere("no systemd-analyze: the unit cannot be rated");
    nodefix::NodeDir dir;
    const std::string path = InstalledUnit(dir);
    const auto run = zortest::RunProgram(dir.root(), kAnalyze, {"security", "--offline=true", path});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string lead = "Overall exposure level for zor.service: ";
    const auto at = run.out.find(lead);
    ASSERT_NE(at, std::string::npos) << run.out;
    const double exposure = std::strtod(run.out.c_str() + at + lead.size(), nullptr);
    EXPECT_LE(exposure, 5.0) << run.out.substr(at);
}

// The node meets its applications through named objects in /dev/shm: no
// hardening may hide them from the rest of the machine or remove them.
TEST(SystemdUnit, KeepsTheNodesSharedObjectsReachable) {
    const std::string unit = zortest::ReadFile(ZOR_UNIT_FILE);
    // ProtectProc would hide the applications of other users the monitor
    // watches; TemporaryFileSystem or InaccessiblePaths could hide /dev/shm.
    for (const char* setting : {"\nPrivateDevices=", "\nPrivateIPC=", "\nRemoveIPC=", "\nPrivateUsers=",
                                "\nProtectProc=", "\nTemporaryFileSystem=", "\nInaccessiblePaths="})
        EXPECT_EQ(unit.find(setting), std::string::npos) << setting;
    for (const char* setting : {"\nType=notify\n", "\nStartLimitIntervalSec=", "\nStartLimitBurst=",
                                "\nRestart=on-failure\n", "\nCapabilityBoundingSet=\n"})
        EXPECT_NE(unit.find(setting), std::string::npos) << setting;
}

}  // namespace
