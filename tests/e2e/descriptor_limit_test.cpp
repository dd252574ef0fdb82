// A node with a few queues, the client broker and the supervision agent
// runs where each process may hold no more than 64 descriptors: the node's
// shared objects cost each process one descriptor apiece, sets included.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "e2e/e2e_node.h"
#include "support/descriptor_flood.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using zortest::RunProgram;
using zortest::RunResult;

constexpr rlim_t kLimit = 64;

std::string Comm(pid_t pid) {
    std::string comm = zortest::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Puts one message on the queue and gets it back.
void RoundTrip(const char* queue) {
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  std::string body = Body(3000, 7);
                  ZORMSG_INFO info = Attributes(queue, "limited", BUF_MSG, body.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
                  ZORMSG_INFO got{};
                  std::snprintf(got.QueName, sizeof got.QueName, "%s", queue);
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &got, &content, 10), 0) << id.zorerrno;
                  EXPECT_EQ(std::string(content, got.MsgLen), body);
              }),
              0)
        << queue;
}

TEST(DescriptorLimit, ANodeWithTwoQueuesTheBrokerAndTheAgentRunsUnderALimitOf64) {
    nodefix::NodeDir node;
    setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
    const int port = FreeNodePort();
    ASSERT_NE(port, 0);
    // The shipped configuration has two queues, LOCALQ and DISKQ.
    std::string config = zortest::ReadFile(ZOR_DEFAULT_CONF);
    for (const auto& [off, on] : {std::pair<std::string, std::string>{"SuperviseFlag = 0", "SuperviseFlag = 1"},
                                  {"ClientFlag = 0", "ClientFlag = 1\nListenPort = " + std::to_string(port)}}) {
        ASSERT_NE(config.find(off), std::string::npos);
        config.replace(config.find(off), off.size(), on);
    }
    zortest::WriteFile(node.root() + "/conf/KeshUser.Conf", config);

    // The start command, the node it starts and the applications all run
    // under the limit, hard and soft, as after `ulimit -n 64`.
    const int limited = nodefix::RunChild([&] {
        const rlimit limit{kLimit, kLimit};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        const RunResult start = RunProgram(node.root(), kZor, {});
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << node.SysLogText();
        RoundTrip("LOCALQ");
        RoundTrip("DISKQ");
    });
    EXPECT_EQ(limited, 0) << node.SysLogText();

    int companions = 0;
    for (const pid_t pid : NodeProcesses()) {
        const std::string comm = Comm(pid);
        const int held = floodtest::OpenDescriptors(pid);
        std::printf("%s holds %d descriptors at rest\n", comm.c_str(), held);
        EXPECT_LT(held, static_cast<int>(kLimit)) << comm;
        if (comm == "zorclibroker" || comm == "zorsupervise") ++companions;
    }
    EXPECT_EQ(companions, 2) << "the client broker and the agent run";

    RunProgram(node.root(), kZor, {"-cabort", "-y"});
    EXPECT_TRUE(WaitFor([] { return NodeProcesses().empty(); }, 20s));
    for (const pid_t pid : NodeProcesses()) kill(pid, SIGKILL);
}

}  // namespace
}  // namespace e2e
