// zord as a process on a created node: it registers, starts its companions,
// signals the start events, loops, and ends on its stop signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/process/zord.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/names.h"
#include "node/segments.h"
#include "node/signals.h"
#include "platform/named_event.h"
#include "zor/zor_test_util.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real zord program against a created node and judges it from outside: by its exit code,
// the node's log, the files it removes or its companion writes, and the kernel's program table. A
// spawned zord works on its own time, so the start test polls for its effects and reaps the
// process to learn how it ended. The start event has to exist before zord looks for it, so a child
// process plays the starter first. The last test instead calls the option handling directly in the
// test process.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// A program of the node's bin directory that records its pid and ends.
void InstallRecorder(const std::string& home, const std::string& name) {
    fs::create_directories(home + "/bin");
    const std::string path = home + "/bin/" + name + kProgramFileSuffix;
    // $$ is the script's own pid and echo ends it with a newline, the form the start test compares
    // with the program table. The temporary stream closes at the end of the statement, so the
    // script is complete before it can be run.
    std::ofstream(path) << "#!/bin/sh\necho $$ > \"$ZORHOMEDIR/" << name << ".pid\"\n";
    chmod(path.c_str(), 0755);
}

pid_t SpawnZord(const std::string& root, const std::vector<std::string>& args = {}) {
    return zortest::Spawn(ZORD_PATH, args, root + "/zord.out", root + "/zord.err");
}

// The condition is tested before the deadline, so one that already holds returns true without
// sleeping. False means the limit passed while the condition still failed.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ZordProcess : public NodeTest {
protected:
    // With this flag set zord has to start zorsupervise: the start test installs a recorder under
    // that name, and the failure test relies on its absence.
    ZordProcess() : NodeTest(TestConfig("SuperviseFlag = 1\n")) {}
    // The test process names the node's objects (it never attaches).
    void SetUp() override {
        SetLogPrgId(kPrgStatus);
        ASSERT_EQ(CheckEnv(), 0);
    }
};

TEST_F(ZordProcess, StartsRunsAndStopsOnItsSignal) {
    ASSERT_TRUE(node_.ok());
    const std::string home = node_.root() + "/home";
    InstallRecorder(home, "zorsupervise");

    // The start command's part: it creates the start event and waits for it.
    const pid_t starter = nodefix::StartChild([] {
        platform::NamedEvent started;
        // Manual reset keeps the event signalled once set, so the starter sees it even if zord
        // signals before the wait begins.
        ASSERT_EQ(platform::NamedEvent::Create(StartEventName(Env().IpcKeyPath.c_str()),
                                               platform::EventReset::kManual, &started),
                  platform::IpcStatus::kOk);
        EXPECT_EQ(started.WaitFor(30s), platform::WaitResult::kSignalled);
    });
    // The start event exists before the kernel looks for it.
    ASSERT_TRUE(WaitFor([&] {
        platform::NamedEvent e;
        return platform::NamedEvent::Open(StartEventName(Env().IpcKeyPath.c_str()), &e) ==
               platform::IpcStatus::kOk;
    }));

    // Files left by receptions into Buff queues go, those of Disk queues stay.
    const std::string rcv = Env().RcvFilesDir;
    fs::create_directories(rcv + "/sub");
    // The nested b.zorb! shows that the cleanup descends into subdirectories. The files are
    // written before zord is spawned, so their later absence is the work of its start.
    for (const char* name : {"/a.zorb!", "/sub/b.zorb!", "/c.zord!"}) std::ofstream(rcv + name) << "x";

    const pid_t zord = SpawnZord(node_.root());
    ASSERT_GT(zord, 0);
    EXPECT_EQ(nodefix::WaitChild(starter, 30s), 0) << ReadText(node_.root() + "/zord.err") << node_.SysLog();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(home + "/zorsupervise.pid"); }));
    EXPECT_FALSE(fs::exists(rcv + "/a.zorb!"));
    EXPECT_FALSE(fs::exists(rcv + "/sub/b.zorb!"));
    EXPECT_TRUE(fs::exists(rcv + "/c.zord!"));

    InNode([zord, home] {
        const KrnlCtrl& ctrl = *View().Krnl.Ctrl;
        EXPECT_EQ(ctrl.KrnlPrgTbl[kPrgKernel].Pid, zord);
        EXPECT_GT(ctrl.KrnlPrgTbl[kPrgKernel].StartTime, 0);
        EXPECT_EQ(ctrl.Sys.KrnlRunFlag, 1);
        EXPECT_EQ(std::to_string(ctrl.KrnlPrgTbl[kPrgSupervise].Pid) + "\n", ReadText(home + "/zorsupervise.pid"));
        EXPECT_EQ(ctrl.KrnlPrgTbl[kPrgPsBroker].Pid, 0);  // its start flag is 0
    }, kPrgStatus);

    ASSERT_EQ(T_SendSignal(0, zord), 0);
    EXPECT_EQ(zortest::Reap(zord, 30s), 0);
    const std::string log = node_.SysLog();
    // Each text is searched for from the start of the log, so this proves presence, not order.
    for (const char* line : {"zord start ...", "zord start OK!", "KrnlPrgStart OK!", "KrnlPrgStopListen sig=0",
                             "zord end ...", "zord end OK!"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(ZordProcess, EndsWithCode1WhenACompanionCannotStart) {
    ASSERT_TRUE(node_.ok());
    // No zorsupervise in the node's bin directory.
    const pid_t zord = SpawnZord(node_.root());
    EXPECT_EQ(zortest::Reap(zord, 30s), 1);
    EXPECT_NE(node_.SysLog().find("Start_Process idx=2 [zorsupervise] error"), std::string::npos);
}

TEST_F(ZordProcess, RefusesToStartWithASendBlockSizeOutside1To9) {
    // 0 and 10 are the nearest values outside 1..9. The size is stored in the node before zord is
    // spawned, and zord ends by itself on refusing it, so no stop signal is needed between the
    // passes.
    for (const std::int32_t blkSize : {0, 10}) {
        SCOPED_TRACE(blkSize);
        InNode([blkSize] { View().Msg.SendQueue[0].QueSndBlkSize = blkSize; });
        EXPECT_EQ(zortest::Reap(SpawnZord(node_.root()), 30s), 1);
        EXPECT_NE(node_.SysLog().find("QueSndBlkSize " + std::to_string(blkSize) + " not in 1..9"),
                  std::string::npos);
    }
}

TEST(ZordOption, UploadedAgentReplacesTheOldOneOnlyWhenPresent) {
    nodefix::NodeDir dir;
    SetLogPrgId(kPrgKernel);
    ASSERT_EQ(CheckEnv(), 0);
    const std::string bin = dir.root() + "/home/bin";
    fs::create_directories(bin);
    const std::string agent = bin + "/zorsupervise" + kProgramFileSuffix;
    std::ofstream(agent) << "old";
    EXPECT_EQ(ZordOption("T"), 0);
    EXPECT_EQ(ReadText(agent), "old");  // nothing uploaded: the old one stays

    // The upload carries the full program file name, suffix included, with __UPT__ appended.
    // Installing it also removes that name, so a later call would find nothing to install.
    std::ofstream(agent + "__UPT__") << "new";
    EXPECT_EQ(ZordOption("T"), 0);
    EXPECT_EQ(ReadText(agent), "new");
    EXPECT_FALSE(fs::exists(agent + "__UPT__"));
    // An unknown option returns 0 as well, so the return value does not tell whether a file was
    // replaced.
    EXPECT_EQ(ZordOption("anything else"), 0);
}

}  // namespace
}  // namespace kerneltest
