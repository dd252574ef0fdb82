// The node service driven through the stand-in controller: the node really
// started by the service through zor, carrying a message, and stopped with
// nothing left; a start that fails is logged and ends stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_node.h"
#include "zor/zor_test_util.h"

namespace {

const std::string kZorsc = std::string(ZOR_BUILD_HOME) + "/bin/zorsc";
const std::string kZorService = std::string(ZOR_BUILD_HOME) + "/bin/ZorService";

class ServiceTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
        setenv("ZORSERVICEDIR", Db().c_str(), 1);
    }
    void TearDown() override {
        // Whatever a failed case left running goes.
        Controller({"stop"}, std::chrono::seconds(150));
        zortest::RunProgram(node_.root(), e2e::kZor, {"-cabort", "-y"});
        for (const pid_t pid : e2e::NodeProcesses()) {
            ADD_FAILURE() << "process " << pid << " of the node outlived the test";
            kill(pid, SIGKILL);
        }
    }

    std::string Db() const { return node_.root() + "/services"; }
    std::string EventLog() const { return zortest::ReadFile(Db() + "/eventlog"); }
    std::string Sequence() const { return zortest::ReadFile(Db() + "/zor.status"); }
    zortest::RunResult Controller(const std::vector<std::string>& args,
                                  std::chrono::seconds limit = std::chrono::seconds(200)) {
        return zortest::RunProgram(node_.root(), kZorsc, args, limit);
    }
    int ServiceRecords() const {
        int records = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Db()))
            records += entry.path().extension() == ".svc";
        return records;
    }
    // The states of the status sequence, in order.
    std::vector<std::string> States() const {
        std::vector<std::string> states;
        std::istringstream lines(Sequence());
        for (std::string line; std::getline(lines, line);) states.push_back(line.substr(0, line.find(' ')));
        return states;
    }

    // The report line of a state.
    std::string Line(const std::string& state) const {
        std::istringstream lines(Sequence());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(state + " ", 0) == 0) return line;
        return {};
    }

    nodefix::NodeDir node_;
};

TEST_F(ServiceTest, InstallTwiceByEitherWayLeavesOneServiceAndUninstallTwiceNone) {
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kZorsc, {"install"}}, {kZorsc, {"install"}}, {kZorService, {"-RegServer"}}, {kZorService, {"/service"}}}) {
        const auto run = zortest::RunProgram(node_.root(), program, args);
        ASSERT_EQ(run.exitCode, 0) << program << " " << args[0] << run.err;
        EXPECT_EQ(ServiceRecords(), 1) << program << " " << args[0];
    }
    const std::string record = zortest::ReadFile(Db() + "/zor.svc");
    EXPECT_NE(record.find("ImagePath=\"" + std::filesystem::canonical(kZorService).string() + "\""), std::string::npos)
        << record;
    EXPECT_NE(record.find("LocalService=ZorService"), std::string::npos) << record;
    EXPECT_EQ(std::filesystem::status(Db()).permissions() & std::filesystem::perms::others_write,
              std::filesystem::perms::none);

    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(zortest::RunProgram(node_.root(), kZorService, {"-UNREGSERVER"}).exitCode, 0);
        EXPECT_EQ(ServiceRecords(), 0);
    }
    EXPECT_NE(Controller({"start"}).exitCode, 0) << "a removed service cannot start";
}

TEST_F(ServiceTest, StartedServiceRunsTheNodeAndItsStopLeavesNothing) {
    zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", zortest::ReadFile(ZOR_DEFAULT_CONF));
    ASSERT_EQ(Controller({"install"}).exitCode, 0);

    const auto start = Controller({"start"});
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err << EventLog() << node_.SysLogText();
    EXPECT_NE(start.out.find("STATE: RUNNING"), std::string::npos) << start.out;
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING"})) << Sequence();
    EXPECT_EQ(EventLog().find("took too time"), std::string::npos) << EventLog();
    EXPECT_NE(Controller({"start"}).exitCode, 0) << "a running service is not started twice";

    const std::string body = e2e::Body(300, 7);
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info = e2e::Attributes("LOCALQ", "svc", BUF_MSG, body.size());
                  std::string data = body;
                  ASSERT_EQ(zor_putmsg(&id, &info, data.data(), 120), 0) << id.zorerrno;
              }),
              0);
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "LOCALQ");
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0) << id.zorerrno;
                  EXPECT_EQ(std::string(content, static_cast<std::size_t>(info.MsgLen)), body);
              }),
              0);

    // Controls other than stop change nothing; an unknown one is logged.
    for (const char* code : {"2", "3", "4", "5", "200"})
        EXPECT_EQ(Controller({"control", code}).exitCode, 0) << code;
    ASSERT_TRUE(e2e::WaitFor([&] { return EventLog().find("Bad service request") != std::string::npos; },
                             std::chrono::seconds(20)))
        << EventLog();
    const auto query = Controller({"query"});
    EXPECT_NE(query.out.find("STATE: RUNNING"), std::string::npos) << query.out;

    const auto stop = Controller({"stop"});
    ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"}))
        << Sequence();
    EXPECT_EQ(Line("STOP_PENDING").find("wait=0"), std::string::npos) << "stop-pending carries a wait hint";
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(zortest::WaitNoObjects());
    EXPECT_NE(Controller({"query"}).out.find("STATE: STOPPED"), std::string::npos);

    ASSERT_EQ(Controller({"uninstall"}).exitCode, 0);
    EXPECT_EQ(ServiceRecords(), 0);
}

TEST_F(ServiceTest, HelpPrintsTheUsageAndDoesNothingElse) {
    for (const char* help : {"-h", "--help", "/?", "-H"}) {
        const auto run = zortest::RunProgram(node_.root(), kZorService, {help});
        EXPECT_EQ(run.exitCode, 0) << help;
        EXPECT_NE(run.out.find("Usage: "), std::string::npos) << help << run.out;
        EXPECT_NE(run.out.find("-UnregServer"), std::string::npos) << help << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(Db() + "/zor.svc"));
    EXPECT_FALSE(std::filesystem::exists(Db() + "/zor.status"));
    EXPECT_TRUE(e2e::NodeProcesses().empty());
}

// The service ends with a failure when the node's kernel dies, leaving
// nothing of the node, so that its manager's restart brings the node back;
// an uninstall of the running service leaves none of its files.
TEST_F(ServiceTest, KilledKernelEndsTheServiceWithAFailureAndAStartBringsTheNodeBack) {
    zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", zortest::ReadFile(ZOR_DEFAULT_CONF));
    ASSERT_EQ(Controller({"install"}).exitCode, 0);
    const auto start = Controller({"start"});
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err << EventLog() << node_.SysLogText();

    const int kernel = e2e::KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);
    ASSERT_TRUE(e2e::WaitFor([&] { return !States().empty() && States().back() == "STOPPED"; },
                             std::chrono::seconds(120)))
        << Sequence();
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"}))
        << Sequence();
    EXPECT_EQ(Line("STOPPED").find("exit=0"), std::string::npos) << "a dead kernel is a failure";
    EXPECT_NE(EventLog().find("the node's kernel has ended"), std::string::npos) << EventLog();
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(zortest::WaitNoObjects());

    const auto again = Controller({"start"});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err << EventLog() << node_.SysLogText();
    EXPECT_NE(again.out.find("STATE: RUNNING"), std::string::npos) << again.out;
    EXPECT_NE(e2e::KernelSlotPid(1), kernel);

    ASSERT_EQ(Controller({"uninstall"}).exitCode, 0);
    EXPECT_EQ(ServiceRecords(), 0);
    EXPECT_FALSE(std::filesystem::exists(Db() + "/zor.status")) << Sequence();
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
}

TEST_F(ServiceTest, StartOfABrokenNodeIsLoggedAndEndsStopped) {
    zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", "this is no configuration\n");
    ASSERT_EQ(Controller({"install"}).exitCode, 0);

    const auto start = Controller({"start"});
    EXPECT_NE(start.exitCode, 0);
    EXPECT_NE(start.out.find("STATE: STOPPED"), std::string::npos) << start.out;
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "STOPPED"})) << Sequence();
    EXPECT_EQ(Line("STOPPED").find("exit=0"), std::string::npos) << "a failed start ends with a failure exit code";
    EXPECT_NE(EventLog().find(" zor information Zor starting process took too time,maybe can't start\n"),
              std::string::npos)
        << EventLog();
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
}

}  // namespace
