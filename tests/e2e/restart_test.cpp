// Persistent queues across restarts of a node started by `zor`: a clean
// stop and start, a killed kernel or a killed node, open transactions, and a
// send queue whose messages wait for their line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_node.h"
#include "node/msgdes.h"
#include "node/segments.h"
#include "public/lists.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using zortest::RunProgram;
using zortest::RunResult;

using Restart = NodeTest;

// Free descriptors and free units of a receive queue.
std::pair<int, int> FreeOfQueue(const char* queue) {
    const auto both = ReadTables<std::int64_t>([queue] {
        const MsgShmView& msg = View().Msg;
        for (int r = 0; r < msg.Head->RcvQueNum; ++r)
            if (std::strcmp(msg.RecvQueue[r].QueRcvName, queue) == 0)
                return std::int64_t{LinkHeadGetNum(&msg.RcvQTbl[r].FreeMsgsLinkHandle)} << 32 |
                       LinkHeadGetNum(&msg.RcvQTbl[r].FreeDataUnitsLinkHandle);
        return std::int64_t{-1};
    });
    return {static_cast<int>(both >> 32), static_cast<int>(both & 0xffffffff)};
}

// Messages of every kind in a Disk queue come back after a stop and a
// start, once each, in put order, with their bytes; a memory queue starts
// empty. A message got before the stop leaves a hole the restart compacts.
TEST_F(Restart, DiskMessagesSurviveAStopAndStart) {
    const std::string files = node_.root() + "/files";
    zortest::WriteFile(files + "/kept.dat", Body(3000, 5));
    const std::vector<std::size_t> sizes{0, 716, 717, 5000, 100000};
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (const char* queue : {"DISKQ", "LOCALQ"})
                      for (std::size_t i = 0; i < sizes.size(); ++i) {
                          std::string body = Body(sizes[i], static_cast<unsigned>(i));
                          ZORMSG_INFO info = Attributes(queue, "m" + std::to_string(i), BUF_MSG, body.size());
                          ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
                      }
                  char names[] = "kept.dat kept-copy.dat";
                  ZORMSG_INFO info = Attributes("DISKQ", "file", FILE_MSG, std::strlen(names));
                  ASSERT_EQ(zor_putmsg(&id, &info, names, 120), 0) << id.zorerrno;
                  // The first one leaves before the stop.
                  ZORMSG_INFO first{};
                  std::snprintf(first.QueName, sizeof first.QueName, "DISKQ");
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &first, &content, 5), 0) << id.zorerrno;
                  EXPECT_STREQ(first.MsgName, "m0");
              }),
              0)
        << node_.SysLogText();
    StopNode();

    for (int start = 0; start < 2; ++start) {
        const RunResult again = RunProgram(node_.root(), kZor, {});
        ASSERT_EQ(again.exitCode, 0) << again.out << node_.SysLogText();
        started_ = true;
        if (start == 0) StopNode();  // a start with nothing done changes nothing
    }
    EXPECT_EQ(FreeOfQueue("DISKQ"), std::make_pair(200 - 5, 1000 - (1 + 2 + 6 + 98 + 1)));
    EXPECT_TRUE(Drain("LOCALQ").empty());
    const auto got = Drain("DISKQ");
    ASSERT_EQ(got.size(), sizes.size());
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        EXPECT_EQ(got[i - 1].first, "m" + std::to_string(i));
        EXPECT_TRUE(got[i - 1].second == Body(sizes[i], static_cast<unsigned>(i))) << "message " << i;
    }
    EXPECT_EQ(got.back().first, "file");
    EXPECT_NE(got.back().second.find("kept-copy.dat"), std::string::npos) << got.back().second;
    EXPECT_EQ(zortest::ReadFile(files + "/kept-copy.dat"), Body(3000, 5));
    EXPECT_EQ(FreeOfQueue("DISKQ"), std::make_pair(200, 1000));
    EXPECT_EQ(FreeRcvBuf(), baseRcvBuf_);
    StopNode();
}

// kill -9 of the kernel, or of the whole node with its applications, at a
// random moment while an application puts and another holds puts in an open
// transaction: after an abort and a start every message acknowledged to the
// putter is there once, in order, with its bytes; the one in flight at most
// once; the transaction's puts are rolled back; the free counts are whole.
TEST_F(Restart, KilledNodeLosesNoAcknowledgedMessage) {
    constexpr int kRounds = 20;
    constexpr int kMaxPerRound = 16;
    std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
    const std::string acked = node_.root() + "/acked";
    auto size = [](int k) { return static_cast<std::size_t>((k * 397) % 2600); };
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(acked);
        const pid_t putter = nodefix::StartChild([&] {
            ZOR_ID id{};
            if (zor_login(&id, 0, 0) != 0) return;
            const int fd = open(acked.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            for (int k = 0; k < kMaxPerRound; ++k) {
                std::string body = Body(size(k), static_cast<unsigned>(round * 1000 + k));
                ZORMSG_INFO info = Attributes("DISKQ", std::to_string(k), BUF_MSG, body.size());
                if (zor_putmsg(&id, &info, body.data(), 30) != 0) break;
                const std::string line = std::to_string(k) + "\n";
                (void)!write(fd, line.data(), line.size());
            }
            for (;;) pause();
        });
        // Puts inside a transaction that never ends: rolled back at the start.
        const pid_t transaction = nodefix::StartChild([&] {
            ZOR_ID id{};
            if (zor_login(&id, 0, 0) != 0) return;
            id.transFlag = 1;
            for (int k = 0; k < 3; ++k) {
                std::string body = Body(size(k), 1);
                ZORMSG_INFO info = Attributes("DISKQ", "t" + std::to_string(k), BUF_MSG, body.size());
                if (zor_putmsg(&id, &info, body.data(), 30) != 0) break;
            }
            for (;;) pause();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(20, 400)(random)));
        const int kernel = KernelSlotPid(1), monitor = KernelSlotPid(0);
        ASSERT_GT(kernel, 0);
        kill(kernel, SIGKILL);
        if (round % 2 == 1) kill(monitor, SIGKILL);
        for (const pid_t app : {putter, transaction}) {
            kill(app, SIGKILL);
            nodefix::WaitChild(app);
        }

        ASSERT_NO_FATAL_FAILURE(AbortAndStart()) << "round " << round;

        int lastAcked = -1;
        for (std::istringstream lines(zortest::ReadFile(acked)); lines >> lastAcked;) {
        }
        const auto got = Drain("DISKQ");
        ASSERT_GE(static_cast<int>(got.size()), lastAcked + 1) << "round " << round << "\n" << node_.SysLogText();
        ASSERT_LE(static_cast<int>(got.size()), lastAcked + 2) << "round " << round << "\n" << node_.SysLogText();
        for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].first, std::to_string(k)) << "round " << round;
            ASSERT_TRUE(got[k].second == Body(size(static_cast<int>(k)), static_cast<unsigned>(round * 1000 + k)))
                << "round " << round << " message " << k;
        }
        EXPECT_EQ(FreeOfQueue("DISKQ"), std::make_pair(200, 1000)) << "round " << round;
        EXPECT_EQ(FreeRcvBuf(), baseRcvBuf_);
    }
    StopNode();
}

// kill -9 of the kernel, or of the whole node, at a random moment while an
// application gets from a persistent queue: after an abort and a start every
// message not yet handed to the getter is there, in order, with its bytes
// (the one in flight may come again), and no file was damaged: a get that
// stops anywhere leaves its message whole or gone.
TEST_F(Restart, KilledNodeWhileGettingLosesAndDamagesNoMessage) {
    constexpr int kRounds = 8;
    constexpr int kMessages = 40;
    std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
    const std::string got = node_.root() + "/got";
    auto size = [](int k) { return static_cast<std::size_t>((k * 397) % 2600); };
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                      for (int k = 0; k < kMessages; ++k) {
                          std::string body = Body(size(k), static_cast<unsigned>(round * 1000 + k));
                          ZORMSG_INFO info = Attributes("DISKQ", std::to_string(k), BUF_MSG, body.size());
                          ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 30), 0) << id.zorerrno;
                      }
                  }),
                  0);
        std::filesystem::remove(got);
        const pid_t getter = nodefix::StartChild([&] {
            ZOR_ID id{};
            if (zor_login(&id, 0, 0) != 0) return;
            const int fd = open(got.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            for (int k = 0; k < kMessages; ++k) {
                ZORMSG_INFO info{};
                std::snprintf(info.QueName, sizeof info.QueName, "DISKQ");
                char* content = nullptr;
                if (zor_getmsg(&id, &info, &content, 5) != 0) break;
                const std::string line = std::string(info.MsgName) + "\n";
                (void)!write(fd, line.data(), line.size());
                std::this_thread::sleep_for(2ms);
            }
            for (;;) pause();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(5, 150)(random)));
        const int kernel = KernelSlotPid(1), monitor = KernelSlotPid(0);
        ASSERT_GT(kernel, 0);
        kill(kernel, SIGKILL);
        if (round % 2 == 1) kill(monitor, SIGKILL);
        kill(getter, SIGKILL);
        nodefix::WaitChild(getter);

        ASSERT_NO_FATAL_FAILURE(AbortAndStart()) << "round " << round;

        // The getter noted each message it was handed, in queue order; a
        // kill may fall between a get and its note.
        int handedOut = 0;
        std::istringstream lines(zortest::ReadFile(got));
        for (int name; lines >> name; ++handedOut) ASSERT_EQ(name, handedOut) << "round " << round;
        const auto left = Drain("DISKQ");
        const int first = kMessages - static_cast<int>(left.size());
        ASSERT_TRUE(first >= handedOut - 1 && first <= handedOut + 1)
            << "round " << round << ": " << handedOut << " got, " << left.size() << " left\n" << node_.SysLogText();
        for (std::size_t j = 0; j < left.size(); ++j) {
            const int k = first + static_cast<int>(j);
            ASSERT_EQ(left[j].first, std::to_string(k)) << "round " << round;
            ASSERT_TRUE(left[j].second == Body(size(k), static_cast<unsigned>(round * 1000 + k)))
                << "round " << round << " message " << k;
        }
        for (const auto& entry : std::filesystem::directory_iterator(node_.root() + "/msg"))
            EXPECT_EQ(entry.path().filename().string().find(".damaged."), std::string::npos)
                << "round " << round << ": " << entry.path();
        EXPECT_EQ(FreeOfQueue("DISKQ"), std::make_pair(200, 1000)) << "round " << round;
        EXPECT_EQ(FreeRcvBuf(), baseRcvBuf_);
    }
    StopNode();
}

// A node killed while an application's transaction holds two puts and a
// get comes back with the transaction rolled back, as its transaction file
// says: the puts are gone, the got message is in the queue again.
TEST_F(Restart, OpenTransactionOfAKilledNodeIsRolledBack) {
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (const char* name : {"before", "keep"}) {
                      std::string body = Body(1200, 4);
                      ZORMSG_INFO info = Attributes("DISKQ", name, BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
                  }
              }),
              0);
    nodefix::Gate inTransaction;
    const pid_t app = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        id.transFlag = 1;
        for (const char* name : {"tx1", "tx2"}) {
            std::string body = Body(3000, 6);
            ZORMSG_INFO info = Attributes("DISKQ", name, BUF_MSG, body.size());
            ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
        }
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "DISKQ");
        char* content = nullptr;
        ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0) << id.zorerrno;
        EXPECT_STREQ(info.MsgName, "before");
        inTransaction.Post();
        for (;;) pause();
    });
    ASSERT_TRUE(inTransaction.Wait());
    for (const int slot : {1, 0}) kill(KernelSlotPid(slot), SIGKILL);
    kill(app, SIGKILL);
    nodefix::WaitChild(app);
    ASSERT_NO_FATAL_FAILURE(AbortAndStart());

    const auto got = Drain("DISKQ");
    std::vector<std::string> names;
    for (const auto& [name, body] : got) {
        names.push_back(name);
        EXPECT_TRUE(body == Body(1200, 4)) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"before", "keep"})) << node_.SysLogText();
    EXPECT_EQ(FreeOfQueue("DISKQ"), std::make_pair(200, 1000));
    StopNode();
}

// The shipped configuration with a send queue towards a neighbour node
// (the line itself is not needed: messages wait for it).
class SendRestart : public Restart {
protected:
    std::string Config() const override {
        return Restart::Config() +
               "[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 7000\n"
               "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\n"
               "QueRecordNum = 20\nQueSpaceSize = 100\nQueSaveMode = Disk\n"
               "[PriorRecord]\nPriorNo = 4\nPriorSndBlkNum = 2\n";
    }
};

struct WaitingNames {
    int count = 0;
    char names[8][49] = {};
};

// The messages waiting in the send queue SQ, in send order.
WaitingNames Waiting() {
    return ReadTables<WaitingNames>([] {
        WaitingNames out;
        const MsgShmView& msg = View().Msg;
        const SND_Q& q = msg.SndQ[0];
        const PriorityDes& prio = msg.PriorityDesTbl[q.PriorityPtr];
        out.count = q.MsgNum;
        int d = prio.WaitingMsgs.Head;
        for (int k = 0; k < 8 && d >= 0; ++k, d = msg.SndMsgDes[q.MsgDesPtr + d].Next)
            std::memcpy(out.names[k], msg.SndMsgDes[q.MsgDesPtr + d].MsgName, 49);
        return out;
    });
}

TEST_F(SendRestart, PutsToASendQueueWaitForTheLineAcrossARestart) {
    zortest::WriteFile(node_.root() + "/files/out.dat", Body(4000, 2));
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (int i = 0; i < 3; ++i) {
                      std::string body = Body(1500, static_cast<unsigned>(i));
                      ZORMSG_INFO info = Attributes("SQ", "s" + std::to_string(i), BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
                  }
                  char names[] = "out.dat far.dat";
                  ZORMSG_INFO info = Attributes("SQ", "file", FILE_MSG, std::strlen(names));
                  ASSERT_EQ(zor_putmsg(&id, &info, names, 120), 0) << id.zorerrno;
              }),
              0)
        << node_.SysLogText();
    auto expectWaiting = [] {
        const WaitingNames waiting = Waiting();
        EXPECT_EQ(waiting.count, 4);
        const std::vector<std::string> names(waiting.names, waiting.names + 4);
        EXPECT_EQ(names, (std::vector<std::string>{"s0", "s1", "s2", "file"}));
    };
    expectWaiting();
    StopNode();
    const RunResult start = RunProgram(node_.root(), kZor, {});
    ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
    started_ = true;
    expectWaiting();
    EXPECT_EQ(zortest::ReadFile(node_.root() + "/files/out.dat"), Body(4000, 2));
    StopNode();
}

}  // namespace
