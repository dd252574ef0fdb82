// The single-node road through the real programs: `zor` starts a node from
// the shipped default configuration, applications put and get through
// libZorapi, the monitor cleans up after programs that die, and `zor
// -cstop -y` leaves nothing behind.
//
// Applications run in forked children (each a fresh client of the node);
// the tables are read by children that attach through the node layer. The
// test process itself never attaches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "api/zorapi.h"
#include "node/attach.h"
#include "node/msgdes.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "public/lists.h"
#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using zortest::RunProgram;
using zortest::RunResult;

const std::string kZor = std::string(ZOR_BUILD_HOME) + "/bin/zor";

// Runs fn in a child attached to the node through the node layer and hands
// its result back over a pipe.
template <class T>
T ReadTables(const std::function<T()>& fn) {
    static_assert(std::is_trivially_copyable_v<T>);
    int fds[2];
    if (pipe(fds) != 0) return T{};
    const pid_t child = nodefix::StartChild([&] {
        close(fds[0]);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        const T value = fn();
        zo_end();
        ASSERT_EQ(write(fds[1], &value, sizeof value), static_cast<ssize_t>(sizeof value));
    });
    close(fds[1]);
    T value{};
    const bool got = read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    close(fds[0]);
    EXPECT_EQ(nodefix::WaitChild(child), 0);
    EXPECT_TRUE(got);
    return value;
}

int FreeRcvBuf() {
    return ReadTables<int>([] { return LinkHeadGetNum(View().Api.FreeRcvBuf); });
}

int KernelSlotPid(int slot) {
    return ReadTables<int>([slot] { return View().Krnl.Ctrl->KrnlPrgTbl[slot].Pid; });
}

// Status of the registration row of that process, 0 when it has none.
int RowStatusOf(pid_t pid) {
    return ReadTables<int>([pid] {
        const ApiShmView& api = View().Api;
        for (int r = 0; r < api.Head->ProcessNum; ++r)
            if (api.AllPrgRgs[r].PID == pid) return static_cast<int>(api.AllPrgRgs[r].Status);
        return 0;
    });
}

// Getters the kernel keeps waiting on a receive queue.
int WaitingGetters(const char* queue) {
    return ReadTables<int>([queue] {
        const MsgShmView& msg = View().Msg;
        for (int r = 0; r < msg.Head->RcvQueNum; ++r)
            if (std::strcmp(msg.RecvQueue[r].QueRcvName, queue) == 0)
                return LinkHeadGetNum(&msg.RcvQTbl[r].ZorMsgGetorHandle);
        return -1;
    });
}

// Processes whose environment carries this test's namespace.
std::vector<pid_t> NodeProcesses() {
    const std::string mark = std::string("ZORIPCNS=") + std::getenv("ZORIPCNS");
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == getpid()) continue;
        const std::string env = zortest::ReadFile(entry.path().string() + "/environ");
        std::string stat = zortest::ReadFile(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        const bool zombie = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
        for (std::size_t at = 0; !zombie && at < env.size(); at = env.find('\0', at) + 1) {
            if (env.compare(at, mark.size() + 1, mark + '\0') == 0 ||
                (env.compare(at, mark.size(), mark) == 0 && at + mark.size() == env.size())) {
                found.push_back(pid);
                break;
            }
            if (env.find('\0', at) == std::string::npos) break;
        }
    }
    return found;
}

template <class Pred>
bool WaitFor(Pred done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A client of the node in a child process: logs in, runs body, logs out.
int RunApp(const std::function<void(ZOR_ID&)>& body) {
    return nodefix::RunChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
        body(id);
        EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
    });
}

ZORMSG_INFO Attributes(const char* queue, const std::string& name, char type, std::size_t length) {
    ZORMSG_INFO info{};
    info.MsgType = type;
    std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    std::snprintf(info.MsgName, sizeof info.MsgName, "%s", name.c_str());
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = static_cast<int32_t>(length);
    return info;
}

std::string Body(std::size_t size, unsigned seed) {
    std::string body(size, '\0');
    for (std::size_t k = 0; k < size; ++k) body[k] = static_cast<char>((k * 131 + seed * 7) % 256);
    return body;
}

class Road : public testing::Test {
protected:
    void SetUp() override {
        setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
        zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", Config());
        const RunResult start = RunProgram(node_.root(), kZor, {});
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << node_.SysLogText();
        ASSERT_NE(start.out.find("Pelmorix start OK !"), std::string::npos) << start.out;
        started_ = true;
        baseRcvBuf_ = FreeRcvBuf();
        ASSERT_GT(baseRcvBuf_, 0);
    }

    void TearDown() override {
        if (started_) RunProgram(node_.root(), kZor, {"-cabort", "-y"});
        for (const pid_t pid : NodeProcesses()) {
            ADD_FAILURE() << "process " << pid << " of the node outlived the test";
            kill(pid, SIGKILL);
        }
    }

    virtual std::string Config() const { return zortest::ReadFile(ZOR_DEFAULT_CONF); }

    // After a kill: the abort clears what is left, and the node starts again
    // from its files.
    void AbortAndStart() {
        RunProgram(node_.root(), kZor, {"-cabort", "-y"});
        started_ = false;
        ASSERT_TRUE(WaitFor([] { return NodeProcesses().empty(); }, 20s));
        const RunResult start = RunProgram(node_.root(), kZor, {});
        ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
        started_ = true;
        baseRcvBuf_ = FreeRcvBuf();
    }

    // The quiescent stop, and nothing of the node left.
    void StopNode() {
        const RunResult stop = RunProgram(node_.root(), kZor, {"-cstop", "-y"});
        started_ = false;
        EXPECT_EQ(stop.exitCode, 0);
        EXPECT_EQ(stop.out, "ZOR Quiescence stop OK!!!\n\n") << node_.SysLogText();
        EXPECT_TRUE(zortest::WaitNoObjects()) << zortest::Join(zortest::LiveObjects());
        EXPECT_TRUE(WaitFor([] { return NodeProcesses().empty(); }, 10s));
    }

    nodefix::NodeDir node_;
    bool started_ = false;
    int baseRcvBuf_ = 0;
};

// Sizes around the unit boundaries: the first unit carries the 308-byte
// attribute record, the rest 1024 data bytes each.
class BufferRoad : public Road, public testing::WithParamInterface<const char*> {};

TEST_P(BufferRoad, MessagesComeBackByteIdenticalInOrder) {
    const char* queue = GetParam();
    const std::vector<std::size_t> sizes{0, 1, 716, 717, 1740, 1741, 4096, 100000};
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (std::size_t i = 0; i < sizes.size(); ++i) {
                      std::string body = Body(sizes[i], static_cast<unsigned>(i));
                      ZORMSG_INFO info = Attributes(queue, "m" + std::to_string(i), BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << "size " << sizes[i] << " error "
                                                                             << id.zorerrno;
                  }
              }),
              0)
        << node_.SysLogText();

    // Another application gets them: same names, same bytes, put order.
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (std::size_t i = 0; i < sizes.size(); ++i) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                      char* content = nullptr;
                      ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0) << "message " << i << " error "
                                                                         << id.zorerrno;
                      EXPECT_STREQ(info.MsgName, ("m" + std::to_string(i)).c_str());
                      ASSERT_EQ(info.MsgLen, static_cast<int32_t>(sizes[i]));
                      EXPECT_EQ(std::string(content, sizes[i]), Body(sizes[i], static_cast<unsigned>(i)))
                          << "message " << i;
                  }
                  // The queue is empty now: a get finds nothing (41).
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                  char* content = nullptr;
                  EXPECT_EQ(zor_getmsg(&id, &info, &content, 0), -1);
                  EXPECT_EQ(id.zorerrno, 41);
              }),
              0)
        << node_.SysLogText();

    EXPECT_EQ(FreeRcvBuf(), baseRcvBuf_);
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, BufferRoad, testing::Values("LOCALQ", "DISKQ"));

// Gets every message of a queue until it is empty: names and bodies in
// queue order.
std::vector<std::pair<std::string, std::string>> Drain(const char* queue) {
    std::vector<std::pair<std::string, std::string>> got;
    const std::string listing = "/tmp/zor-drain-" + std::to_string(getpid());
    EXPECT_EQ(RunApp([&](ZOR_ID& id) {
                  std::string text;
                  for (;;) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, 0) != 0) {
                          EXPECT_EQ(id.zorerrno, 41);
                          break;
                      }
                      const std::string body = info.MsgLen > 0 ? std::string(content, info.MsgLen) : "";
                      text += std::string(info.MsgName) + '\n' + std::to_string(body.size()) + '\n' + body;
                  }
                  zortest::WriteFile(listing, text);
              }),
              0);
    const std::string text = zortest::ReadFile(listing);
    std::filesystem::remove(listing);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nameEnd = text.find('\n', at);
        const std::size_t sizeEnd = text.find('\n', nameEnd + 1);
        const std::size_t size = std::stoul(text.substr(nameEnd + 1, sizeEnd - nameEnd - 1));
        got.emplace_back(text.substr(at, nameEnd - at), text.substr(sizeEnd + 1, size));
        at = sizeEnd + 1 + size;
    }
    return got;
}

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
TEST_F(Road, DiskMessagesSurviveAStopAndStart) {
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
TEST_F(Road, KilledNodeLosesNoAcknowledgedMessage) {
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

// A node killed while an application's transaction holds two puts and a
// get comes back with the transaction rolled back, as its transaction file
// says: the puts are gone, the got message is in the queue again.
TEST_F(Road, OpenTransactionOfAKilledNodeIsRolledBack) {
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
class SendRoad : public Road {
protected:
    std::string Config() const override {
        return Road::Config() +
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

TEST_F(SendRoad, PutsToASendQueueWaitForTheLineAcrossARestart) {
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

TEST_F(Road, FileMessageArrivesWithItsBytes) {
    // The send-files and receive-files directories are both ZORFILESDIR.
    const std::string files = node_.root() + "/files";
    const std::string payload = Body(5000, 3);
    zortest::WriteFile(files + "/report.dat", payload);

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  char names[] = "report.dat copy.dat";
                  ZORMSG_INFO info = Attributes("LOCALQ", "file", FILE_MSG, std::strlen(names));
                  ASSERT_EQ(zor_putmsg(&id, &info, names, 120), 0) << id.zorerrno;
              }),
              0)
        << node_.SysLogText();

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "LOCALQ");
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0) << id.zorerrno;
                  EXPECT_EQ(info.MsgType, FILE_MSG);
                  EXPECT_STREQ(info.MsgName, "file");
                  ASSERT_NE(content, nullptr);
                  const std::string name(content, static_cast<std::size_t>(info.MsgLen));
                  EXPECT_NE(name.find("copy.dat"), std::string::npos) << name;
              }),
              0)
        << node_.SysLogText();

    EXPECT_EQ(zortest::ReadFile(files + "/copy.dat"), payload);
    StopNode();
}

TEST_F(Road, MonitorFreesTheAnswerOfAKilledGetter) {
    // An application waits in a get; it is stopped, a message is delivered
    // to it (units of RcvBuf held by the answer), and then it is killed.
    nodefix::Gate loggedIn;
    const pid_t getter = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        loggedIn.Post();
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "LOCALQ");
        char* content = nullptr;
        zor_getmsg(&id, &info, &content, -1);
        for (;;) pause();
    });
    ASSERT_TRUE(loggedIn.Wait());
    ASSERT_TRUE(WaitFor([&] { return RowStatusOf(getter) == 3 && WaitingGetters("LOCALQ") == 1; }, 20s));
    ASSERT_EQ(kill(getter, SIGSTOP), 0);

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  std::string body = Body(3000, 1);
                  ZORMSG_INFO info = Attributes("LOCALQ", "late", BUF_MSG, body.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
              }),
              0);
    EXPECT_TRUE(WaitFor([&] { return FreeRcvBuf() < baseRcvBuf_; }, 20s)) << "the answer holds no units";

    ASSERT_EQ(kill(getter, SIGKILL), 0);
    nodefix::WaitChild(getter);
    EXPECT_TRUE(WaitFor([&] { return FreeRcvBuf() == baseRcvBuf_ && RowStatusOf(getter) == 0; }, 30s))
        << "free units " << FreeRcvBuf() << " of " << baseRcvBuf_ << "\n"
        << node_.SysLogText();
    StopNode();
}

TEST_F(Road, KilledKernelIsClearedAndNotRestarted) {
    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);

    ASSERT_TRUE(WaitFor([] { return KernelSlotPid(1) == 0; }, 30s)) << node_.SysLogText();
    EXPECT_NE(node_.SysLogText().find("KrnlPrgMoni dead, idx=1 [zord] pid=" + std::to_string(kernel)),
              std::string::npos);
    // Two more monitor rounds (3 s each): still nobody in the slot, and of
    // the node's programs only the monitor runs.
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(KernelSlotPid(1), 0);
    const int monitor = KernelSlotPid(0);
    EXPECT_EQ(NodeProcesses(), std::vector<pid_t>{monitor});

    StopNode();
}

}  // namespace
