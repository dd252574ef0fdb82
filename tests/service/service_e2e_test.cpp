// The node service driven through the stand-in controller: the node really
// started by the service through zor, carrying a message, and stopped with
// nothing left; a start that fails is logged and ends stopped; a node that
// fails while running ends the service with a failure, an upgrade does not.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_node.h"
#include "station.h"
#include "supervise/agent_setting.h"
#include "zor/zor_test_util.h"

namespace {

// The controller and the service program are taken by full path from the build named by
// ZOR_BUILD_HOME, so one test can install by either program and both belong to the same build.
const std::string kZorsc = std::string(ZOR_BUILD_HOME) + "/bin/zorsc";
const std::string kZorService = std::string(ZOR_BUILD_HOME) + "/bin/ZorService";

// Gives each test its own node directory and keeps the service database inside it, so records,
// states and events stay apart from those of other tests. The helpers read the files again at
// every call, which lets WaitFor poll them while the service is still writing.
class ServiceTest : public testing::Test {
protected:
    void SetUp() override {
        // Both variables have to be set before the first Controller call, since a child process
        // gets the environment as it stands when it is started. AgentServiceTest later replaces
        // the home with one of its own.
        setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
        setenv("ZORSERVICEDIR", Db().c_str(), 1);
    }
    void TearDown() override {
        // Whatever a failed case left running goes.
        Controller({"stop"}, std::chrono::seconds(150));
        // The abort comes after the stop on purpose: aborting the node under a running service
        // would make that service end with a failure. It clears a node that the stop did not
        // reach. Neither result is checked, as a test may already have stopped or uninstalled
        // everything.
        zortest::RunProgram(node_.root(), e2e::kZor, {"-cabort", "-y"});
        // A process still alive here fails the test, and is then killed so that it cannot disturb
        // the next one.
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
    // Counts the files ending in .svc, each comparison adding 0 or 1. The iterator throws when the
    // directory does not exist, so call this after an install has made it.
    int ServiceRecords() const {
        int records = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Db()))
            records += entry.path().extension() == ".svc";
        return records;
    }
    // The states of the status sequence, in order.
    std::vector<std::string> States() const {
        // Keeps the text before the first blank, so "RUNNING pid=41 exit=0 wait=0" gives
        // "RUNNING". An empty sequence gives an empty vector, so check empty() before back().
        std::vector<std::string> states;
        std::istringstream lines(Sequence());
        for (std::string line; std::getline(lines, line);) states.push_back(line.substr(0, line.find(' ')));
        return states;
    }

    // The report line of a state.
    std::string Line(const std::string& state) const {
        // The blank after the state makes the match cover the whole word. The first matching line
        // is returned, or an empty string when there is none. A search in that empty string also
        // gives npos, so the tests compare States() before they look for a missing "exit=0".
        std::istringstream lines(Sequence());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(state + " ", 0) == 0) return line;
        return {};
    }

    // The fixture is destroyed after TearDown, so the cleanup still finds the node's directory.
    nodefix::NodeDir node_;
};

// Runs four install commands, two through the controller and two through the service program's own
// switches, against one database. From the second on they meet an existing record and must succeed
// without adding another.
TEST_F(ServiceTest, InstallTwiceByEitherWayLeavesOneServiceAndUninstallTwiceNone) {
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kZorsc, {"install"}}, {kZorsc, {"install"}}, {kZorService, {"-RegServer"}}, {kZorService, {"/service"}}}) {
        const auto run = zortest::RunProgram(node_.root(), program, args);
        ASSERT_EQ(run.exitCode, 0) << program << " " << args[0] << run.err;
        EXPECT_EQ(ServiceRecords(), 1) << program << " " << args[0];
    }
    const std::string record = zortest::ReadFile(Db() + "/zor.svc");
    // The record must hold the path with symbolic links resolved, and in quotes, which keep a path
    // with blanks together as one program.
    EXPECT_NE(record.find("ImagePath=\"" + std::filesystem::canonical(kZorService).string() + "\""), std::string::npos)
        << record;
    EXPECT_NE(record.find("LocalService=ZorService"), std::string::npos) << record;
    // The records name the program to be run, so other users must not be able to write here. The
    // mask leaves just their write bit; the remaining permissions are not judged.
    EXPECT_EQ(std::filesystem::status(Db()).permissions() & std::filesystem::perms::others_write,
              std::filesystem::perms::none);

    for (int round = 0; round < 2; ++round) {
        // The second round finds no record and must still exit with 0. The capitals differ from
        // the "-UnregServer" of the usage text, so this also checks that the switch is read
        // without regard to case.
        ASSERT_EQ(zortest::RunProgram(node_.root(), kZorService, {"-UNREGSERVER"}).exitCode, 0);
        EXPECT_EQ(ServiceRecords(), 0);
    }
    EXPECT_NE(Controller({"start"}).exitCode, 0) << "a removed service cannot start";
}

// Takes one service through its whole life: install, start, a message put and fetched by two
// application runs, harmless controls, stop and uninstall.
TEST_F(ServiceTest, StartedServiceRunsTheNodeAndItsStopLeavesNothing) {
    // The configuration must be in place before the start; with an unusable one the start fails,
    // as StartOfABrokenNodeIsLoggedAndEndsStopped shows.
    zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", zortest::ReadFile(ZOR_DEFAULT_CONF));
    ASSERT_EQ(Controller({"install"}).exitCode, 0);

    const auto start = Controller({"start"});
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err << EventLog() << node_.SysLogText();
    EXPECT_NE(start.out.find("STATE: RUNNING"), std::string::npos) << start.out;
    // The whole sequence is compared, so a repeated or additional report fails the test just as a
    // missing one does.
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING"})) << Sequence();
    // This is part of the event a failed start leaves. The words must match the log as it is
    // written, so keep their spelling.
    EXPECT_EQ(EventLog().find("took too time"), std::string::npos) << EventLog();
    EXPECT_NE(Controller({"start"}).exitCode, 0) << "a running service is not started twice";

    const std::string body = e2e::Body(300, 7);
    // An ASSERT inside the lambda leaves just the lambda. Comparing the result of RunApp with 0 is
    // what ends the test when the put fails.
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
                  // The length comes from MsgLen, so the comparison covers the bytes reported and
                  // does not depend on a closing zero.
                  EXPECT_EQ(std::string(content, static_cast<std::size_t>(info.MsgLen)), body);
              }),
              0);

    // Controls other than stop change nothing; an unknown one is logged.
    for (const char* code : {"2", "3", "4", "5", "200"})
        EXPECT_EQ(Controller({"control", code}).exitCode, 0) << code;
    // The event is polled for up to 20 seconds, since the exit code of the control command does
    // not say that the log has been written.
    ASSERT_TRUE(e2e::WaitFor([&] { return EventLog().find("Bad service request") != std::string::npos; },
                             std::chrono::seconds(20)))
        << EventLog();
    const auto query = Controller({"query"});
    EXPECT_NE(query.out.find("STATE: RUNNING"), std::string::npos) << query.out;

    const auto stop = Controller({"stop"});
    ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"}))
        << Sequence();
    // A hint such as "wait=60000" does not contain "wait=0", so this search fails the test just
    // for a hint of zero.
    EXPECT_EQ(Line("STOP_PENDING").find("wait=0"), std::string::npos) << "stop-pending carries a wait hint";
    // The processes get up to 30 seconds to disappear after the stop is reported, and the shared
    // objects are checked once they are gone.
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
    // No install has run, so the database directory may not exist. exists() copes with that, while
    // ServiceRecords() would throw.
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
    // The pid must be positive before it goes to kill(): 0 would signal the test's own process
    // group and -1 every process it may signal.
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);
    ASSERT_TRUE(e2e::WaitFor([&] { return !States().empty() && States().back() == "STOPPED"; },
                             std::chrono::seconds(120)))
        << Sequence();
    // STOP_PENDING is expected although nobody asked for a stop: the service takes the same way
    // down after a failure.
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"}))
        << Sequence();
    EXPECT_EQ(Line("STOPPED").find("exit=0"), std::string::npos) << "a dead kernel is a failure";
    EXPECT_NE(EventLog().find("the node's kernel has ended"), std::string::npos) << EventLog();
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(zortest::WaitNoObjects());

    // There is no second install: the record has to survive the failure for this start to work.
    const auto again = Controller({"start"});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err << EventLog() << node_.SysLogText();
    EXPECT_NE(again.out.find("STATE: RUNNING"), std::string::npos) << again.out;
    // A different pid shows that a new kernel runs and that the slot does not still hold the
    // killed one.
    EXPECT_NE(e2e::KernelSlotPid(1), kernel);

    ASSERT_EQ(Controller({"uninstall"}).exitCode, 0);
    EXPECT_EQ(ServiceRecords(), 0);
    EXPECT_FALSE(std::filesystem::exists(Db() + "/zor.status")) << Sequence();
    // The uninstall met a running service, so the node has to go along with the record.
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
}

TEST_F(ServiceTest, StartOfABrokenNodeIsLoggedAndEndsStopped) {
    zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", "this is no configuration\n");
    ASSERT_EQ(Controller({"install"}).exitCode, 0);

    const auto start = Controller({"start"});
    EXPECT_NE(start.exitCode, 0);
    EXPECT_NE(start.out.find("STATE: STOPPED"), std::string::npos) << start.out;
    // RUNNING must be absent: a start that fails goes straight from pending to stopped.
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "STOPPED"})) << Sequence();
    EXPECT_EQ(Line("STOPPED").find("exit=0"), std::string::npos) << "a failed start ends with a failure exit code";
    EXPECT_NE(EventLog().find(" zor information Zor starting process took too time,maybe can't start\n"),
              std::string::npos)
        << EventLog();
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
}

// A node with the supervision agent and the client broker on, in a home of its own whose bin/
// holds links to the build's programs, so that an upload never writes into
// the build.
class AgentServiceTest : public ServiceTest {
protected:
    // The order matters: the base sets the build's home first, then this replaces it with the
    // test's own, and the links, ports and configuration are ready before install and start. If an
    // ASSERT fails here, the test body is skipped but TearDown still runs.
    void SetUp() override {
        ServiceTest::SetUp();
        const std::string bin = Home() + "/bin/";
        std::filesystem::create_directories(bin);
        for (const char* program : {"zor", "zord", "zormoni", "zorsupervise", "zorclibroker"})
            std::filesystem::create_symlink(std::string(ZOR_BUILD_HOME) + "/bin/" + program, bin + program);
        setenv("ZORHOMEDIR", Home().c_str(), 1);
        const int port = e2e::FreeNodePort();
        ASSERT_NE(port, 0);
        // The agent listens two ports above ListenPort: with ListenPort = 7000 a station connects
        // to 7002.
        agentPort_ = port + 2;
        std::string conf = zortest::ReadFile(ZOR_DEFAULT_CONF);
        for (const auto& [off, on] : std::vector<std::pair<std::string, std::string>>{
                 {"SuperviseFlag = 0", "SuperviseFlag = 1\nListenPort = " + std::to_string(port)},
                 {"ClientFlag = 0", "ClientFlag = 1"}}) {
            // Guards the replacement below, which would throw if the default configuration no
            // longer held the text. Just the first occurrence is changed.
            ASSERT_NE(conf.find(off), std::string::npos) << off;
            conf.replace(conf.find(off), off.size(), on);
        }
        zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", conf);
        // Uploads are refused unless this setting enables them, and the upgrade test needs one.
        zortest::WriteFile(node_.root() + "/conf/" + kAgentSettingFile, "UploadEnable = 1\n");
        ASSERT_EQ(Controller({"install"}).exitCode, 0);
        const auto start = Controller({"start"});
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << EventLog() << node_.SysLogText();
    }
    std::string Home() const { return node_.root() + "/home"; }
    // Returns the first line without its newline, or the whole text when there is no newline.
    std::string Secret() const {
        const std::string secret = zortest::ReadFile(node_.root() + "/conf/zorsupervise.secret");
        return secret.substr(0, secret.find('\n'));
    }
    bool ServiceStopped() const { return !States().empty() && States().back() == "STOPPED"; }
    // The client broker has no slot in the node's tables.
    static pid_t CliBroker() {
        // The kernel ends the comm text with a newline and cuts names to 15 characters;
        // "zorclibroker" has 12 and fits. The result is 0 when no such process runs, so check it
        // before passing it to kill().
        for (const pid_t pid : e2e::NodeProcesses())
            if (zortest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "zorclibroker\n") return pid;
        return 0;
    }

    int agentPort_ = 0;
};

// Whatever of the node goes while it runs (a program killed, the node
// aborted from outside) ends the service with a failure and the failure's
// text in the event log.
TEST_F(AgentServiceTest, ANodeThatFailsEndsTheServiceWithAFailure) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        const char* logged;
    };
    // The pids are looked up when fail runs, not when the table is built, because each case works
    // on a newly started node with other pids.
    const std::vector<Case> cases = {
        {"monitor killed", [] { ASSERT_EQ(kill(e2e::KernelSlotPid(0), SIGKILL), 0); }, "the node's monitor has ended"},
        {"agent killed", [] { ASSERT_EQ(kill(e2e::KernelSlotPid(2), SIGKILL), 0); }, "zorsupervise has ended"},
        {"client broker killed", [] { ASSERT_EQ(kill(CliBroker(), SIGKILL), 0); }, "zorclibroker has ended"},
        {"aborted from outside",
         [this] { EXPECT_EQ(zortest::RunProgram(node_.root(), e2e::kZor, {"-cabort", "-y"}).exitCode, 0); },
         "the node's objects are gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case uses the service started by SetUp. Later ones find it stopped by the case
        // before and start it again.
        if (ServiceStopped()) {
            const auto start = Controller({"start"});
            ASSERT_EQ(start.exitCode, 0) << start.out << start.err << EventLog() << node_.SysLogText();
        }
        // The monitor, the agent and the broker must be up before the failure is caused, so that
        // the logged reason belongs to this case and no pid of 0 reaches kill().
        ASSERT_GT(e2e::KernelSlotPid(0), 0);
        ASSERT_GT(e2e::KernelSlotPid(2), 0);
        ASSERT_GT(CliBroker(), 0);
        c.fail();
        ASSERT_TRUE(e2e::WaitFor([&] { return ServiceStopped(); }, std::chrono::seconds(60))) << Sequence();
        // Four states again in every round means that a start begins the sequence anew.
        EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED"}))
            << Sequence();
        EXPECT_EQ(Line("STOPPED").find("exit=0"), std::string::npos) << "a failed node is a failure";
        // Each case has a text of its own, so an event left by an earlier case cannot satisfy this
        // search.
        EXPECT_NE(EventLog().find(std::string("zor service: ") + c.logged + ", the node is stopped"),
                  std::string::npos)
            << EventLog();
        EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(zortest::WaitNoObjects());
    }
}

// An upgrade stops and restarts the node under the agent: the service runs
// on, watching the node that came back.
TEST_F(AgentServiceTest, AnUpgradeKeepsTheServiceRunning) {
    const int kernel = e2e::KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    station::Station s;
    ASSERT_TRUE(s.Connect(agentPort_));
    ASSERT_TRUE(s.Authenticate(Secret()));
    ASSERT_TRUE(s.SendFile('H', "/extra.txt", "an extra file", 1));
    // The reply is awaited for up to 200 seconds because it covers the stop and restart of the
    // node. The kernel's pid is read right after it, so the new kernel must be up by then.
    EXPECT_EQ(s.ReadLine(std::chrono::seconds(200)), "\n") << node_.SysLogText();
    EXPECT_EQ(zortest::ReadFile(Home() + "/extra.txt"), "an extra file");
    const int restarted = e2e::KernelSlotPid(1);
    EXPECT_GT(restarted, 0);
    EXPECT_NE(restarted, kernel);
    // A few of the service's checks of the node that came back.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // A restart mistaken for a failure would have added STOP_PENDING and STOPPED here.
    EXPECT_EQ(States(), (std::vector<std::string>{"START_PENDING", "RUNNING"})) << Sequence() << EventLog();

    // The agent may take its slot later than the kernel, so it is waited for before its pid is
    // used.
    ASSERT_TRUE(e2e::WaitFor([] { return e2e::KernelSlotPid(2) > 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(kill(e2e::KernelSlotPid(2), SIGKILL), 0);
    EXPECT_TRUE(e2e::WaitFor([&] { return ServiceStopped(); }, std::chrono::seconds(60)))
        << "the restarted node is watched: " << Sequence();
}

}  // namespace
