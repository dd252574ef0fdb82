// Two nodes made by `zor` on 127.0.0.1 whose timer ticks only every 30 s:
// the link must move messages when there is work, not when the timer runs.
// The first message after the line comes up arrives while the getter still
// waits (well inside one tick), and a stream of multi-block messages in two
// priorities through a window of several slots arrives exactly once, each
// priority in order, without a tick's help. A file message, sent in blocks
// larger than its queue's, survives its receiving kernel being killed in
// the middle of the file: it resumes where the receiver stood, byte exact.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_node.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

constexpr int kTickSeconds = 30;
constexpr int kSlots = 5;  // the receive history keeps five messages per sender

std::string System(int port) {
    return zortest::SmallSystem("ListenPort = " + std::to_string(port) + "\nTimeV = " + std::to_string(kTickSeconds) +
                                "\nSendBufferNum = 200\nRecvBufferNum = 200\n");
}

std::string HubConfig(int port) {
    return System(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" + zortest::DownNode("LEAF") +
           "[RecvQueue]\n" + zortest::RecvQueue("R", "QueRecordNum = 400\nQueSpaceSize = 60000\n");
}

std::string LeafConfig(int hubPort) {
    return System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
           zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                      "\nBeatTime = 100\nDeadTime = 300\nConnTime = 10\nConnWaitTime = 1\n") +
           "[SendQueue]\n" +
           zortest::SendQueue("TOHUB", "HUB",
                              "QueRecordNum = 400\nQueSpaceSize = 60000\nQueSndBlkSize = 1\nQueSndBlkTimeout = 5\nQueSndMsgNum = " +
                                  std::to_string(kSlots) + "\n[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 3\n"
                                  "[PriorRecord]\nPriorNo = 5\nPriorSndBlkNum = 1\n");
}

struct Msg {
    std::string name;
    int priority;
    std::string body;
};

// Buffer messages, or with `file` file messages whose bodies are their
// file names.
void PutAll(const PairNode& node, const std::vector<Msg>& messages, bool file = false) {
    node.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (const Msg& m : messages) {
                      std::string body = m.body;
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", m.name, file ? FILE_MSG : BUF_MSG, body.size());
                      info.PriorNo = static_cast<char>(m.priority);
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << node.SysLog();
}

// Gets up to `count` messages of R, each waited for no longer than the
// kernel's shortest get wait (one tick); name, priority and body per line of
// a listing the child writes.
std::vector<Msg> GetUpTo(const PairNode& node, std::size_t count) {
    node.Use();
    const std::string listing = node.LogDir() + "/got.txt";
    EXPECT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string text;
                  for (std::size_t k = 0; k < count; ++k) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "R");
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, 1) != 0) break;
                      text += std::string(info.MsgName) + ' ' + std::to_string(info.PriorNo) + ' ' +
                              std::string(content, static_cast<std::size_t>(info.MsgLen)) + '\n';
                  }
                  zortest::WriteFile(listing, text);
              }),
              0);
    std::vector<Msg> got;
    const std::string text = zortest::ReadFile(listing);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t a = text.find(' ', at), b = text.find(' ', a + 1), nl = text.find('\n', b + 1);
        got.push_back({text.substr(at, a - at), std::stoi(text.substr(a + 1, b - a - 1)), text.substr(b + 1, nl - b - 1)});
        at = nl + 1;
    }
    return got;
}

class Stream : public e2e::HubAndLeafTest {
protected:
    Stream() : HubAndLeafTest(HubConfig, LeafConfig) {}
};

TEST_F(Stream, TheFirstMessageAfterTheLineComesUpCrossesWithinATick) {
    ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, {{"first", 1, "hello"}}));
    const std::vector<Msg> got = GetUpTo(hub_, 1);
    ASSERT_EQ(got.size(), 1u) << "the window waited for the timer\n" << leaf_.SysLog();
    EXPECT_EQ(got[0].body, "hello");
}

TEST_F(Stream, MultiBlockMessagesInTwoPrioritiesArriveOnceAndInOrderThroughTheWindow) {
    std::vector<Msg> sent;
    for (int k = 0; k < 120; ++k) {
        // 1 KB blocks: from one to twenty blocks a message, text bodies.
        const std::size_t size = 200 + static_cast<std::size_t>(k * 977 % 19000);
        const int priority = k % 3 == 0 ? 5 : 1;
        std::string body(size, static_cast<char>('a' + k % 26));
        body.replace(0, std::to_string(k).size(), std::to_string(k));
        sent.push_back({"m" + std::to_string(k), priority, body});
    }
    ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, sent));
    const std::vector<Msg> got = GetUpTo(hub_, sent.size());
    ASSERT_EQ(got.size(), sent.size()) << leaf_.SysLog() << hub_.SysLog();

    std::map<std::string, const Msg*> byName;
    for (const Msg& m : sent) byName[m.name] = &m;
    std::map<int, int> lastOfPriority;
    for (const Msg& m : got) {
        const auto it = byName.find(m.name);
        ASSERT_NE(it, byName.end()) << m.name << " arrived twice or was never sent";
        EXPECT_EQ(m.body, it->second->body) << m.name;
        const int k = std::stoi(m.name.substr(1));
        const auto last = lastOfPriority.find(it->second->priority);
        if (last != lastOfPriority.end()) {
            EXPECT_GT(k, last->second) << "priority " << it->second->priority;
        }
        lastOfPriority[it->second->priority] = k;
        byName.erase(it);
    }
}

std::string FilesDir(const PairNode& node) { return node.LogDir() + "/../files"; }

// Bytes of the partly received file in the node's file directory, 0 none.
std::uintmax_t PartlyReceived(const PairNode& node) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FilesDir(node), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "zord!") == 0) return entry.file_size(ec);
    }
    return 0;
}

pid_t KernelOf(const PairNode& node) {
    node.Use();
    for (const pid_t pid : e2e::NodeProcesses())
        if (zortest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "zord\n") return pid;
    return -1;
}

TEST_F(Stream, AFileWhoseReceiverIsKilledMidFileResumesWhereTheReceiverStood) {
    const std::string data = e2e::Body(std::size_t{40} << 20, 9);
    zortest::WriteFile(FilesDir(leaf_) + "/big.dat", data);
    ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, {{"big", 1, "big.dat got-big.dat"}}, true));
    // Killed once part of the file is in (when the whole file crossed first,
    // the restart finds it complete).
    WaitFor([&] { return PartlyReceived(hub_) >= (std::uintmax_t{1} << 20); }, 60s);
    const pid_t kernel = KernelOf(hub_);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);
    hub_.Zor({"-cabort", "-y"});
    hub_.Use();
    ASSERT_TRUE(WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s));
    const auto restart = hub_.Zor({});
    ASSERT_EQ(restart.exitCode, 0) << restart.out << hub_.SysLog();

    // The line comes back at the sender's next connect, its messages are
    // checked at the sender's ticks: wait a few of them.
    std::vector<Msg> got;
    for (int tries = 0; tries < 4 && got.empty(); ++tries) got = GetUpTo(hub_, 1);
    ASSERT_EQ(got.size(), 1u) << leaf_.SysLog() << hub_.SysLog();
    EXPECT_TRUE(zortest::ReadFile(FilesDir(hub_) + "/got-big.dat") == data) << "the file differs";
}

}  // namespace
