// A running zord serving a client that writes APP_QUE records and SndBuf
// chains as the client library does, and a zord killed between the two
// writes of a commit (and of a rollback) that finishes it at its next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "node/ipcwrap.h"
#include "platform/process_spawn.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

using namespace std::chrono_literals;

constexpr int kClient = 0;
constexpr int kProbeSlot = 5;  // a slot nobody uses: its commit tells the loop runs

bool operator==(const TransStatRecord& a, const TransStatRecord& b) {
    return a.State == b.State && a.Operation == b.Operation;
}

// The kernel as a process of its own, reaped here: a reaper thread (as the
// library's start gives every program) may still be starting when the test
// forks its client, and a child forked while another thread holds an
// allocator's lock (the sanitizers' own included) hangs on its first
// allocation.
class Zord {
public:
    Zord() { Start(); }
    ~Zord() { Kill(); }
    void Start() {
        const std::vector<std::string> argv{ZORD_PATH};
        pid_ = platform::SpawnArgv(argv, platform::kNoStreams);
        ASSERT_GT(pid_, 0);
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    int pid_ = -1;
};

std::string ZordTrace(const KernelNode& node) {
    std::ifstream file(node.root() + "/log/zord.dbg");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Waits (in an attached child) until the kernel's loop answers a request.
void WaitForKernel() {
    APP_QUE probe = MakeBare(AQCMD_COMMIT, kProbeSlot, 0);
    Send(probe);
    APP_QUE answer{};
    ASSERT_GT(T_QueRead(View().QAUX, &answer, sizeof answer, kProbeSlot + kRgsTypeBase, 60), 0);
    ASSERT_EQ(answer.Command, kAnsCommitOk);
}

// The answer of the client's type, waiting up to `seconds`; Command -1 when
// none came.
APP_QUE Await(int handle, int seconds = 30) {
    APP_QUE answer{};
    if (T_QueRead(handle, &answer, sizeof answer, kClient + kRgsTypeBase, seconds) < 0) answer.Command = -1;
    return answer;
}
int AwaitAux(int seconds = 30) { return Await(View().QAUX, seconds).Command; }
int AwaitIn(int seconds = 30) { return Await(View().QIN, seconds).Command; }

int Put(const char* queue, const char* name, const std::string& data, int txFlag = 0) {
    ZORMSG_INFO info = MakeInfo(queue, name);
    Send(MakePut(info, data, kClient, txFlag));
    return AwaitAux();
}

int Get(const char* queue, std::string* data = nullptr, int txFlag = 0, int timeout = 0) {
    APP_QUE get = MakeGet(queue, ZORMSG_INFO{}, timeout, kClient);
    get.TxFlag = txFlag;
    Send(get);
    const APP_QUE answer = Await(View().QIN);
    if (answer.Command == kAnsGetOk) {
        const std::string text = ReadAnswer(answer);
        if (data) *data = text;
        if (txFlag != kTxFlagInTx) Send(NameHandedOut(AQCMD_TAKEN, answer));
    }
    return answer.Command;
}

int End(std::int32_t command) {
    Send(MakeBare(command, kClient));
    return AwaitAux();
}

TEST(ZordRequests, AClientGetsEveryAnswerFromARunningKernel) {
    KernelNode node;
    ASSERT_TRUE(node.ok());
    Zord zord;
    EXPECT_EQ(node.Run([] {
        WaitForKernel();
        Register(kClient);
        View().Krnl.Ctrl->Sys.TimeV = 1;

        std::string data;
        EXPECT_EQ(Put(kRcvBuff, "m1", "first"), kAnsPutOk);
        EXPECT_EQ(Get(kRcvBuff, &data), kAnsGetOk);
        EXPECT_EQ(data, "first");

        // No answer for a put with timeout 0; the message is stored all the same.
        ZORMSG_INFO info = MakeInfo(kRcvBuff, "quiet");
        APP_QUE quiet = MakePut(info, "quiet", kClient);
        quiet.timeout = 0;
        Send(quiet);
        EXPECT_EQ(Get(kRcvBuff, &data), kAnsGetOk);
        EXPECT_EQ(data, "quiet");
        EXPECT_EQ(AwaitAux(0), -1);

        // An empty queue: at once without a wait, after the wait with one.
        EXPECT_EQ(Get(kRcvBuff), kAnsGetNoMsg);
        Send(MakeGet(kRcvBuff, ZORMSG_INFO{}, 3, kClient));
        EXPECT_EQ(AwaitIn(1), -1);
        EXPECT_EQ(AwaitIn(), kAnsGetNoMsg);

        EXPECT_EQ(Put("NOSUCHQ", "m", "x"), kAnsQueUnknown);
        EXPECT_EQ(Get("NOSUCHQ"), kAnsQueUnknown);
        EXPECT_EQ(Put(kSndDisk, "s", "to the up node"), kAnsPutOk);

        for (const char* name : {"d1", "d2"}) ASSERT_EQ(Put(kRcvDisk, name, name), kAnsPutOk);
        Send(MakeDel(kRcvDisk, "d*", kClient));
        EXPECT_EQ(AwaitAux(), kAnsDelOk);
        Send(MakeDel(kRcvDisk, "d*", kClient));
        EXPECT_EQ(AwaitAux(), kAnsDelNoMsg);

        // Commit shows puts in put order; rollback hands gets back to the
        // front, until RollbackNum is reached.
        View().Krnl.Ctrl->Sys.RollbackNum = 1;
        ASSERT_EQ(Put(kRcvBuff, "A", "a", 1), kAnsPutOk);
        ASSERT_EQ(Put(kRcvBuff, "B", "b", 1), kAnsPutOk);
        EXPECT_EQ(Get(kRcvBuff), kAnsGetNoMsg);
        EXPECT_EQ(End(AQCMD_COMMIT), kAnsCommitOk);
        ASSERT_EQ(Get(kRcvBuff, &data, 1), kAnsGetOk);
        EXPECT_EQ(data, "a");
        ASSERT_EQ(Get(kRcvBuff, &data, 1), kAnsGetOk);
        EXPECT_EQ(data, "b");
        EXPECT_EQ(End(AQCMD_ROLLBACK), kAnsRollbackOk);
        ASSERT_EQ(Get(kRcvBuff, &data, 1), kAnsGetOk);
        EXPECT_EQ(data, "a");
        EXPECT_EQ(End(AQCMD_ROLLBACK), kAnsRollbackOk);
        ASSERT_EQ(Get(kRcvBuff, &data), kAnsGetOk);  // a went: rolled back once too often
        EXPECT_EQ(data, "b");
        EXPECT_EQ(End(AQCMD_COMMIT), kAnsCommitOk);

        // Publish/subscribe is off on this node.
        for (std::int32_t command : {AQCMD_PUB, AQCMD_DELPUB, AQCMD_SUB, AQCMD_DELSUB}) {
            ZORMSG_INFO ps = MakeInfo("PQ", "ps");
            APP_QUE request = MakeBare(command, kClient, 0);
            const ZORPS_INFO psInfo{};
            ASSERT_EQ(WriteBuffer(kSndBufPool, &ps, &psInfo, nullptr, 0, &request), 0);
            Send(request);
            EXPECT_EQ(AwaitAux(), command == AQCMD_PUB      ? kAnsPubFail
                                  : command == AQCMD_DELPUB ? kAnsDelPubFail
                                  : command == AQCMD_SUB    ? kAnsSubFail
                                                            : kAnsDelSubFail);
        }

        // Requests that do not fit are dropped; the kernel serves the next.
        const char oversized[200] = {1};
        ASSERT_EQ(T_QueWrite(View().QOUT, oversized, sizeof oversized), 0);
        APP_QUE badSlot = MakeBare(AQCMD_ROLLBACK, kClient);
        badSlot.RgsLoc = 1000;
        Send(badSlot);
        EXPECT_EQ(Put(kRcvBuff, "after", "after"), kAnsPutOk);
        EXPECT_EQ(AwaitAux(0), -1);
    }, kPrgApplication), 0);
    const std::string log = node.SysLog();
    EXPECT_NE(log.find("request of 200 bytes is not an APP_QUE"), std::string::npos);
    EXPECT_NE(log.find("bad RgsLoc in request"), std::string::npos);
}

// A transaction of the client that put A and B into RQB and got X from it,
// ended with `command` while the test holds SEM member 4: the kernel writes
// the record of the end, then waits for the member, and is killed there. The
// restarted kernel (on the same node memory) finishes the end.
void KillBetweenTheWrites(std::int32_t command, const TransStatRecord& ending, const char* readyAfter) {
    KernelNode node;
    ASSERT_TRUE(node.ok());
    Zord zord;
    nodefix::Gate killed, restarted;
    const pid_t client = node.Start([&] {
        WaitForKernel();
        Register(kClient);
        // No timer tick may take member 4 before the request does.
        View().Krnl.Ctrl->Sys.TimeV = 3600;
        ASSERT_EQ(Put(kRcvBuff, "X", "x"), kAnsPutOk);
        ASSERT_EQ(Put(kRcvBuff, "A", "a", 1), kAnsPutOk);
        ASSERT_EQ(Put(kRcvBuff, "B", "b", 1), kAnsPutOk);
        ASSERT_EQ(Get(kRcvBuff, nullptr, 1), kAnsGetOk);
        EXPECT_TRUE(TransRecord(kClient) == (TransStatRecord{1, 3}));

        const int set = View().SemSet;
        ASSERT_EQ(Zor_SemP(set, kSemRcvQue), 0);
        Send(MakeBare(command, kClient));
        // The kernel traces the end before it waits for the member.
        const std::string started = std::string("TransEnd: trans [0] ") +
                                    (command == AQCMD_COMMIT ? "commit" : "rollback");
        for (int i = 0; i < 3000 && ZordTrace(node).find(started) == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(ZordTrace(node).find(started), std::string::npos);
        ASSERT_TRUE(TransRecord(kClient) == ending);
        killed.Post();
        ASSERT_TRUE(restarted.Wait(60s));
        // Killed before it could move anything.
        EXPECT_TRUE(TransRecord(kClient) == ending);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), "");
        EXPECT_EQ(TransRowOf(kClient).flag, 1);
        ASSERT_EQ(Zor_SemV(set, kSemRcvQue), 0);

        WaitForKernel();
        EXPECT_NE(ZordTrace(node).find("RecoverTransStat: slot 0 operation " + std::to_string(ending.Operation)),
                  std::string::npos);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), readyAfter);
        EXPECT_EQ(TransRowOf(kClient).flag, 0);
        for (int slot = 0; slot < 6; ++slot) EXPECT_TRUE(TransRecord(slot) == (TransStatRecord{0, 0})) << slot;
        // The killed kernel never answered; the new one has nothing to answer.
        EXPECT_EQ(AwaitAux(0), -1);
    }, kPrgApplication);
    ASSERT_TRUE(killed.Wait(60s));
    zord.Kill();
    zord.Start();
    restarted.Post();
    EXPECT_EQ(nodefix::WaitChild(client), 0) << "error log:\n" << node.SysLog();
}

TEST(ZordTransactions, AKernelKilledInsideACommitCompletesItAtItsNextStart) {
    KillBetweenTheWrites(AQCMD_COMMIT, {1, 2}, "A,B");
}

TEST(ZordTransactions, AKernelKilledInsideARollbackRollsBackAtItsNextStart) {
    KillBetweenTheWrites(AQCMD_ROLLBACK, {1, 3}, "X");
}

}  // namespace
}  // namespace kerneltest
