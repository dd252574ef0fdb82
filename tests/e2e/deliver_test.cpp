// Two nodes made by `zor` on 127.0.0.1 deliver to each other: LEAF logs in
// to HUB, and messages put into a send queue on one side arrive in the
// receive queue named by that queue on the other, in order and byte for
// byte, buffer and file messages alike, both ways.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_node.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

// Each side sends through queue TO<peer> into the peer's Disk queue R (or
// the peer's Buff queue B through BUFF<peer>); block size 1 KB so that a few
// KB make a message of several blocks.
std::string Queues(const std::string& peer) {
    const std::string room = "QueRecordNum = 40\nQueSpaceSize = 200\n";
    return "[SendQueue]\n" +
           zortest::SendQueue("TO" + peer, peer, room + "QueSndBlkSize = 1\nQueSndBlkTimeout = 5\n") +
           zortest::SendQueue("BUFF" + peer, peer, "QueRcvName = B\nQueSndBlkSize = 1\nQueSndBlkTimeout = 5\n") +
           "[RecvQueue]\n" + zortest::RecvQueue("R", room) + zortest::RecvQueue("B", "QueSaveMode = Buff\n");
}

std::string HubConfig(int port) {
    return e2e::TracedLinkSystem(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" + zortest::DownNode("LEAF") +
           Queues("LEAF");
}

std::string LeafConfig(int hubPort) {
    return e2e::TracedLinkSystem(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
           zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                      "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
           Queues("HUB");
}

struct Sent {
    std::string name;
    std::string body;
};

void PutAll(const PairNode& node, const char* queue, const std::vector<Sent>& messages) {
    node.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (const Sent& m : messages) {
                      std::string body = m.body;
                      ZORMSG_INFO info = e2e::Attributes(queue, m.name, BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << node.SysLog();
}

// Gets `count` messages from a queue, waiting up to `seconds` for each; the
// names and bodies in arrival order, written through a file by the child.
std::vector<Sent> GetAllWithin(const PairNode& node, const char* queue, std::size_t count, int seconds) {
    node.Use();
    const std::string listing = node.LogDir() + "/got.txt";
    EXPECT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string text;
                  for (std::size_t k = 0; k < count; ++k) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, seconds) != 0) break;
                      const std::string body = info.MsgLen > 0 ? std::string(content, info.MsgLen) : "";
                      text += std::string(info.MsgName) + '\n' + std::to_string(body.size()) + '\n' + body;
                  }
                  zortest::WriteFile(listing, text);
              }),
              0);
    const std::string text = zortest::ReadFile(listing);
    std::vector<Sent> got;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t nl2 = text.find('\n', nl + 1);
        const std::size_t size = std::stoul(text.substr(nl + 1, nl2 - nl - 1));
        got.push_back({text.substr(at, nl - at), text.substr(nl2 + 1, size)});
        at = nl2 + 1 + size;
    }
    return got;
}

std::vector<Sent> GetAll(const PairNode& node, const char* queue, std::size_t count) {
    return GetAllWithin(node, queue, count, 60);
}

class Deliver : public e2e::HubAndLeafTest {
protected:
    Deliver() : HubAndLeafTest(HubConfig, LeafConfig) {}
};

std::vector<Sent> Numbered(const std::string& prefix, std::initializer_list<std::size_t> sizes) {
    std::vector<Sent> out;
    unsigned seed = 1;
    for (std::size_t size : sizes) out.push_back({prefix + std::to_string(seed), e2e::Body(size, seed++)});
    return out;
}

void ExpectSame(const std::vector<Sent>& got, const std::vector<Sent>& sent) {
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(got[k].name, sent[k].name);
        EXPECT_TRUE(got[k].body == sent[k].body) << "message " << k << " differs";
    }
}

TEST_F(Deliver, BufferMessagesCrossBothWaysInOrder) {
    // One block, several blocks, an empty message.
    const std::vector<Sent> up = Numbered("up", {10, 5000, 0, 3000});
    const std::vector<Sent> down = Numbered("down", {700, 4097});
    ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, "TOHUB", up));
    ASSERT_NO_FATAL_FAILURE(PutAll(hub_, "TOLEAF", down));
    ExpectSame(GetAll(hub_, "R", up.size()), up);
    ExpectSame(GetAll(leaf_, "R", down.size()), down);
}

std::string FilesDir(const PairNode& node) { return node.LogDir() + "/../files"; }

void PutFile(const PairNode& node, const char* queue, const std::string& source, const std::string& target) {
    node.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string names = source + " " + target;
                  ZORMSG_INFO info = e2e::Attributes(queue, "file", FILE_MSG, names.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, names.data(), 60), 0) << id.zorerrno;
              }),
              0)
        << node.SysLog();
}

TEST_F(Deliver, FileMessagesCrossBothWaysWithTheirBytes) {
    const std::string up = e2e::Body(20000, 5), down = e2e::Body(1500, 6);
    zortest::WriteFile(FilesDir(leaf_) + "/up.dat", up);
    zortest::WriteFile(FilesDir(hub_) + "/down.dat", down);
    ASSERT_NO_FATAL_FAILURE(PutFile(leaf_, "TOHUB", "up.dat", "got-up.dat"));
    ASSERT_NO_FATAL_FAILURE(PutFile(hub_, "TOLEAF", "down.dat", "got-down.dat"));
    const std::vector<Sent> atHub = GetAll(hub_, "R", 1);
    const std::vector<Sent> atLeaf = GetAll(leaf_, "R", 1);
    ASSERT_EQ(atHub.size(), 1u) << hub_.SysLog();
    ASSERT_EQ(atLeaf.size(), 1u) << leaf_.SysLog();
    EXPECT_NE(atHub[0].body.find("got-up.dat"), std::string::npos) << atHub[0].body;
    EXPECT_TRUE(zortest::ReadFile(FilesDir(hub_) + "/got-up.dat") == up);
    EXPECT_TRUE(zortest::ReadFile(FilesDir(leaf_) + "/got-down.dat") == down);
}

// Messages leave a node persistent: a Buff receive queue refuses them for
// good, the sender gives them up, and what follows still arrives.
TEST_F(Deliver, APersistentMessageForABuffQueueIsRefusedAndGivenUp) {
    ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, "BUFFHUB", Numbered("buff", {100})));
    ASSERT_TRUE(WaitFor([&] { return leaf_.SysLog().find("OnRcvMsgDataAck:msg unrecovable error") != std::string::npos; },
                        60s))
        << leaf_.SysLog();
    EXPECT_NE(hub_.SysLog().find("ProcessMsgReq:Log error"), std::string::npos);
    const std::vector<Sent> next = Numbered("next", {200});
    ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, "TOHUB", next));
    ExpectSame(GetAll(hub_, "R", 1), next);
}

pid_t KernelOf(const PairNode& node) {
    node.Use();
    for (const pid_t pid : e2e::NodeProcesses())
        if (zortest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "zord\n") return pid;
    return -1;
}

// The receiving kernel is killed while messages of several blocks stream in
// and started again from its files: every message arrives exactly once, in
// order, with its bytes.
TEST_F(Deliver, AReceiverKilledMidStreamLosesAndDuplicatesNothing) {
    std::vector<Sent> sent;
    for (unsigned k = 0; k < 30; ++k) sent.push_back({"m" + std::to_string(k), e2e::Body(2500 + 97 * k, k)});
    ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, "TOHUB", sent));
    std::this_thread::sleep_for(300ms);
    const pid_t kernel = KernelOf(hub_);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);
    hub_.Zor({"-cabort", "-y"});
    hub_.Use();
    ASSERT_TRUE(WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s));
    const auto restart = hub_.Zor({});
    ASSERT_EQ(restart.exitCode, 0) << restart.out << hub_.SysLog();

    std::vector<Sent> got = GetAll(hub_, "R", sent.size());
    ExpectSame(got, sent);
    // Nothing more follows.
    EXPECT_TRUE(GetAllWithin(hub_, "R", 1, 3).empty());
}

// Pools of 80 units on both sides, each with a Disk queue R and a Buff
// queue B; LEAF sends through its send queue DISKHUB into HUB's R.
constexpr int kPoolUnits = 80;

std::string SizedSystem(int port) {
    return zortest::Fields(e2e::TracedLinkSystem(port), "SendBufferNum = " + std::to_string(kPoolUnits) +
                                                            "\nRecvBufferNum = " + std::to_string(kPoolUnits) + "\n");
}

const std::string kRoom = "QueRecordNum = 40\nQueSpaceSize = 2000\n";

std::string SizedQueues() {
    return "[RecvQueue]\n" + zortest::RecvQueue("R", kRoom) + zortest::RecvQueue("B", kRoom + "QueSaveMode = Buff\n");
}

std::string SizedHubConfig(int port) {
    return SizedSystem(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" + zortest::DownNode("LEAF") +
           SizedQueues();
}

std::string SizedLeafConfig(int hubPort) {
    return SizedSystem(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
           zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                      "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
           "[SendQueue]\n" + zortest::SendQueue("DISKHUB", "HUB", kRoom) + SizedQueues();
}

class SizedDeliver : public e2e::HubAndLeafTest {
protected:
    SizedDeliver() : HubAndLeafTest(SizedHubConfig, SizedLeafConfig) {}
};

// Sizes at the unit edges: nothing, one byte, the first unit exactly full
// (its 308-byte record and 716 bytes), one byte more, 64 KiB, and the
// largest message a pool of kPoolUnits units holds.
constexpr std::size_t kLargest = kPoolUnits * 1024 - 308;
std::vector<Sent> EdgeSizes(const std::string& prefix) {
    return Numbered(prefix, {0, 1, 716, 717, 65536, kLargest});
}

// Messages of every size go through a memory and a Disk receive queue and
// across the line from a Disk send queue, byte for byte; one byte over the
// largest is refused at the put. The Disk queues keep theirs across a
// restart of their node (the send queue's while its peer is down).
TEST_F(SizedDeliver, MessagesAtEveryUnitEdgeComeBackWholeFromEveryQueueAndAcrossARestart) {
    const std::vector<Sent> sent = EdgeSizes("m");
    for (const char* queue : {"B", "R", "DISKHUB"}) ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, queue, sent));
    leaf_.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string body = e2e::Body(kLargest + 1, 9);
                  ZORMSG_INFO info = e2e::Attributes("DISKHUB", "over", BUF_MSG, body.size());
                  EXPECT_EQ(zor_putmsg(&id, &info, body.data(), 60), -1);
                  EXPECT_EQ(id.zorerrno, ZORE_BUFFER);
              }),
              0);
    ExpectSame(GetAll(leaf_, "B", sent.size()), sent);
    ExpectSame(GetAll(leaf_, "R", sent.size()), sent);
    ExpectSame(GetAll(hub_, "R", sent.size()), sent);

    ASSERT_EQ(hub_.Zor({"-cstop", "-y"}).exitCode, 0) << hub_.SysLog();
    const std::vector<Sent> kept = EdgeSizes("kept");
    for (const char* queue : {"R", "DISKHUB"}) ASSERT_NO_FATAL_FAILURE(PutAll(leaf_, queue, kept));
    ASSERT_EQ(leaf_.Zor({"-cstop", "-y"}).exitCode, 0) << leaf_.SysLog();
    const auto leafAgain = leaf_.Zor({});
    ASSERT_EQ(leafAgain.exitCode, 0) << leafAgain.out << leaf_.SysLog();
    const auto hubAgain = hub_.Zor({});
    ASSERT_EQ(hubAgain.exitCode, 0) << hubAgain.out << hub_.SysLog();
    ExpectSame(GetAll(leaf_, "R", kept.size()), kept);
    ExpectSame(GetAll(hub_, "R", kept.size()), kept);
    EXPECT_TRUE(GetAllWithin(hub_, "R", 1, 2).empty());
}

}  // namespace
