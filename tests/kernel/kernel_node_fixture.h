// A node created as the start command creates it (zo_creat over a small
// configuration), held by a creator child for the life of a test, with the
// queue files made by the kernel's own reload; and children that attach to it
// and run the kernel's operations, as the kernel or the broker would.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "node/api_records.h"
#include "node/bqs_records.h"
#include "node/log.h"
#include "support/node_fixture.h"

namespace kerneltest {

// Queues of the test configuration, in row order.
inline constexpr const char* kSndBuff = "SQB";   // configured Buff; the start command makes it Disk
inline constexpr const char* kSndDisk = "SQD";
inline constexpr const char* kRcvBuff = "RQB";   // 5 descriptors, 10 units
inline constexpr const char* kRcvDisk = "RQD";   // 5 descriptors, 10 units, trigger program 200
inline constexpr int kRcvBuffIdx = 0;
inline constexpr int kRcvDiskIdx = 1;
inline constexpr int kSndBuffIdx = 0;
inline constexpr int kSndDiskIdx = 1;
inline constexpr int kTriggerProgram = 200;

// ProcessNum 4, ZcliProcNum 2, SndBuf and RcvBuf 20 units each, one up node
// UP, the queues above, a triggered program, no supervision agent unless
// systemExtra (which goes into [System]) sets SuperviseFlag.
std::string TestConfig(const std::string& systemExtra = "");

// Reloads the node's send queues as the kernel's start does; true when all
// succeeded. Each test program links the form it needs (the receive-queue
// library's tests have no send side).
bool ReloadSendQueues();

// The node's files to send are in <root>/snd, its received files in <root>/rcv.
class KernelNode {
public:
    explicit KernelNode(const std::string& config = TestConfig());
    ~KernelNode();
    KernelNode(const KernelNode&) = delete;
    KernelNode& operator=(const KernelNode&) = delete;

    bool ok() const { return ok_; }
    const std::string& root() const { return dir_.root(); }
    std::string SysLog() const { return dir_.SysLogText(); }

    // Runs body in a child attached to the node with the program id; the
    // child's exit code (0 when body recorded no failure).
    int Run(const std::function<void()>& body, int programId = kPrgKernel);
    // The same without waiting: the child's pid.
    pid_t Start(const std::function<void()>& body, int programId = kPrgKernel);

private:
    nodefix::NodeDir dir_;
    pid_t holder_ = -1;
    int stopFd_ = -1;
    bool ok_ = false;
};

// A test over one node: InNode runs a body in a child attached to it and
// shows the error log when the child failed.
class NodeTest : public ::testing::Test {
protected:
    explicit NodeTest(const std::string& config = TestConfig()) : node_(config) {}
    void InNode(const std::function<void()>& body, int programId = kPrgKernel) {
        ASSERT_TRUE(node_.ok());
        EXPECT_EQ(node_.Run(body, programId), 0) << "error log:\n" << node_.SysLog();
    }
    KernelNode node_;
};

// --- helpers for children attached to the node --------------------------------

// A PUT request as the client API makes it: its information and data in a
// SndBuf chain. The information names the queue and the message.
ZORMSG_INFO MakeInfo(const char* queue, const char* msgName, char msgType = BUF_MSG);
APP_QUE MakePut(ZORMSG_INFO& info, const std::string& data, int slot = 0, int txFlag = 0);
// A GET request with its criteria in a SndBuf chain.
APP_QUE MakeGet(const char* queue, const ZORMSG_INFO& criteria, int timeout, int slot = 0,
                const void* eventSel = nullptr);
// Registers the calling process in a registration slot (as a login does).
void Register(int slot);

// Every transaction row empty, and a receive queue's memory as node
// creation leaves it (its transactions forgotten too): a "restart" that the
// kernel's reload then fills from the queue's files.
void ForgetTransactions();
void ForgetRcvQueue(int rcvQIdx);

// Free counts of the pools and lists the operations take from.
int FreeSndBuf();
int FreeRcvBuf();
int FreeRcvDes(int rcvQIdx);
int FreeRcvUnits(int rcvQIdx);
int ReadyCount(int rcvQIdx);

// The message's data as a get hands it out (info and data of its RcvBuf
// chain, the chain released).
std::string ReadAnswer(const APP_QUE& answer, ZORMSG_INFO* info = nullptr);
// The same, as a reader takes the message a get handed out: outside a
// transaction the kernel is then told the message was taken, and it leaves
// its queue.
std::string ReadAnswerTaken(int rcvQIdx, int desIdx, const APP_QUE& answer, ZORMSG_INFO* info = nullptr);

}  // namespace kerneltest
