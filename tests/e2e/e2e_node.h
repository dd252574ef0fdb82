// A node started by the real `zor` of this build from the shipped default
// configuration, for end-to-end tests: applications run in forked children
// (each a fresh client of the node) and the tables are read by children
// that attach through the node layer. The test process itself never
// attaches.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <unistd.h>
#include <vector>

#include "api/zorapi.h"
#include "node/attach.h"
#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace e2e {

extern const std::string kZor;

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

int FreeSndBuf();
int FreeRcvBuf();
int KernelSlotPid(int slot);
// Status of the registration row of that process, 0 when it has none.
int RowStatusOf(pid_t pid);
// Application rows in use.
int RowsInUse();
// Getters the kernel keeps waiting on a receive queue.
int WaitingGetters(const char* queue);
// Processes whose environment carries this test's namespace.
std::vector<pid_t> NodeProcesses();
// After an abort: waits a while for the node's processes to leave, then
// fails for (and kills) each one still there.
void EndLeftProcesses(const std::string& node);

template <class Pred>
bool WaitFor(Pred done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Memory the test and its children share (forked children inherit it).
template <class T>
class Shared {
public:
    Shared() {
        void* at = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        value_ = at == MAP_FAILED ? nullptr : new (at) T{};
    }
    ~Shared() {
        if (value_ != nullptr) munmap(value_, sizeof(T));
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    T* operator->() { return value_; }
    T& operator*() { return *value_; }

private:
    T* value_ = nullptr;
};

// True once the process stopped itself (state T in /proc).
bool Stopped(pid_t pid);
// SIGKILL, then waits for the child to end.
void KillAndReap(pid_t pid);

// A port on 127.0.0.1 free at the time of asking.
int FreePort();
// A port p for a node such that p + 1 (the client broker's) and p + 2 (the
// supervision agent's) are free as well; 0 when none was found.
int FreeNodePort();

// The [System] section of a linked test node: its listen port, one-second
// ticks and the kernel's full trace, so a failing link test shows its steps.
std::string TracedLinkSystem(int listenPort);

// A client of the node in a child process: logs in, runs body, logs out.
int RunApp(const std::function<void(ZOR_ID&)>& body);

// A client that leaves its answers unread: in a child it fills QIN (or QAUX)
// with answers of its own login's type, sets full, and once drain is set
// reads them back and logs out. full and drain live in Shared memory.
enum class AnswerQueue { Qin, Qaux };
pid_t StartAnswerQueueFiller(AnswerQueue which, int& full, const int& drain);

ZORMSG_INFO Attributes(const char* queue, const std::string& name, char type, std::size_t length);
std::string Body(std::size_t size, unsigned seed);
// Gets every message of a queue until it is empty (in a client child):
// names and bodies in queue order.
std::vector<std::pair<std::string, std::string>> Drain(const char* queue);

// Starts the node in SetUp; TearDown aborts it when a test did not stop it
// and fails for every process of the node left.
class NodeTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The quiescent stop, and nothing of the node left.
    void StopNode();
    // After a kill: the abort clears what is left, and the node starts again
    // from its files.
    void AbortAndStart();
    // The node's configuration: the shipped default one unless a test's
    // fixture gives another.
    virtual std::string Config() const;

    nodefix::NodeDir node_;
    bool started_ = false;
    int baseRcvBuf_ = 0;
};

// One node of a group of linked nodes: its own tree, namespace and home (the
// build's programs, and a node-line exit library when given). Aborted, its
// objects and tree removed, when it goes; a process of it left then fails
// the test.
class PairNode {
public:
    PairNode(const std::string& name, const char* exitLib);
    ~PairNode();
    PairNode(const PairNode&) = delete;
    PairNode& operator=(const PairNode&) = delete;

    // The process environment of this node, for what runs next.
    void Use() const;
    zortest::RunResult Zor(const std::vector<std::string>& args) const;
    // Writes the configuration and starts the node with zor; with a
    // descriptor limit, the start command and the node it starts run under
    // it, hard and soft, as after `ulimit -n`.
    void Start(const std::string& config, int descriptorLimit = 0);
    std::string SysLog() const;
    std::string PktLog() const;
    std::string Trace(const std::string& file) const;  // a file of its log directory
    std::string LogDir() const { return root_ + "/log"; }
    std::string FilesDir() const { return root_ + "/files"; }
    // Where the node looks for its libraries first.
    std::string LibDir() const { return root_ + "/home/lib"; }
    // Where the node looks for its exit library (the one given is linked there).
    std::string ExitLib() const { return LibDir() + "/libchannelexit.so"; }

    // State and security bits of every line.
    struct Lines {
        int count;
        std::uint8_t stats[16];
        std::int32_t secBits[16];
    };
    Lines ReadLines() const;
    // The first line in state `stats` from line 1 on, or -1.
    int LineIn(std::uint8_t stats) const;

private:
    std::string name_, ns_, root_;
    bool started_ = false;
};

// The names a node's queue hands out in arrival order, getting until
// `count` came or nothing more came for `quiet` seconds (each name written
// down as it comes). The getter stops asking well before its child is killed
// at the time limit, since a message it got but had not written down yet
// would look lost.
std::vector<std::string> GetNames(const PairNode& node, const char* queue, std::size_t count, int quiet);

// HUB and LEAF, each made by `zor`: HUB from the hub configuration of a free
// port, then LEAF from the leaf configuration of that port, which logs in to
// HUB there. SetUp ends once LEAF's line to HUB is up.
class HubAndLeafTest : public testing::Test {
protected:
    using Config = std::string (*)(int port);
    HubAndLeafTest(Config hubConfig, Config leafConfig) : hubConfig_(hubConfig), leafConfig_(leafConfig) {}
    void SetUp() override;

    PairNode hub_{"HUB", nullptr};
    PairNode leaf_{"LEAF", nullptr};

private:
    Config hubConfig_;
    Config leafConfig_;
};

}  // namespace e2e
