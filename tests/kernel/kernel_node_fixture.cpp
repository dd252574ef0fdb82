/*
 * Creates a node in a forked holder process and lets other child processes attach to it, so the
 * test process itself never attaches. The holder reports over one pipe whether creation and the
 * queue reload worked, then waits on a second pipe until the destructor closes it, and only then
 * deletes the node's objects. Bodies given to Run or Start execute between attaching and detaching
 * in their own child. The remaining helpers work on the node's shared tables and buffers through
 * View(), so they belong inside such a body.
 */
#include "kernel/kernel_node_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/kernel_steps.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/attach.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/prgtbl.h"
#include "node/queuefile.h"
#include "node/segments.h"
#include "zor/zor_creat.h"
#include "node/process.h"

namespace kerneltest {

namespace {

// The kernel's own start step for the queues: their files are made (or
// rebuilt) by the reload, as zord does at start.
bool ReloadQueues() {
    const MsgShmView& msg = View().Msg;
    for (int r = 0; r < msg.Head->RcvQueNum; ++r)
        if (ReLoadRcvQue(r) != 0) return false;
    // The result is kept rather than returned at once, so that the queue files are closed whether
    // or not the send queues reloaded.
    const bool sent = ReloadSendQueues();
    CloseAllQueFiles();
    return sent;
}

// A forked child has its own copy of the counter, so two children can reach the same count within
// one second; the process id part then tells their ids apart. The counter is 16 bits wide and
// wraps.
ZORMSG_ID NextId() {
    static std::atomic<uint16_t> counter{0};
    ZORMSG_ID id{};
    id.time = static_cast<int32_t>(std::time(nullptr) % 100000);
    id.id = ++counter;
    id.rgsLoc = static_cast<uint16_t>(getpid() % 1000);
    return id;
}

}  // namespace

// `systemExtra` lands inside [System] because it is added before [SelfNode]. SuperviseFlag = 0 is
// written only when that text does not mention the key, so it is not given twice. The order of the
// queue records must match the index constants in the header: SQB and RQB are row 0, SQD and RQD
// row 1.
std::string TestConfig(const std::string& systemExtra) {
    return std::string("[System]\nProcessNum = 4\nZcliProcNum = 2\nQINNum = 40\nQOUTNum = 40\nQAUXNum = 40\n"
           "SendBufferNum = 20\nRecvBufferNum = 20\nNetSndQueNum = 3\nRcvHistoryMsgNum = 5\n"
           "ClientFlag = 0\nDebugLevel = DEBL4\nDebugMode = 0x3000fff\n") +
           (systemExtra.find("SuperviseFlag") == std::string::npos ? "SuperviseFlag = 0\n" : "") + systemExtra +
           "[SelfNode]\nLocalNodeName = N0\n"
           "[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 7000\n"
           "[Program]\n[ProgramRecord]\nProgramNo = 200\nProgramFlag = Trig\nProgramMaxNum = 2\nProgramName = trig\n"
           "[SendQueue]\n"
           "[SendQueueRecord]\nQueSndName = SQB\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 5\n"
           "QueSpaceSize = 10\nQueSaveMode = Buff\n"
           "[SendQueueRecord]\nQueSndName = SQD\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 5\n"
           "QueSpaceSize = 10\nQueSaveMode = Disk\nQueSndBlkSize = 1\n"
           "[RecvQueue]\n"
           "[RecvQueueRecord]\nQueRcvName = RQB\nQueRecordNum = 5\nQueSpaceSize = 10\nQueSaveMode = Buff\n"
           "[RecvQueueRecord]\nQueRcvName = RQD\nQueRecordNum = 5\nQueSpaceSize = 10\nQueSaveMode = Disk\n"
           "QuePrgNo = 200\n";
}

KernelNode::KernelNode(const std::string& config) {
    // Returning here leaves ok_ false, which NodeTest::InNode checks before it runs a body.
    if (dir_.root().empty()) return;
    // Files to send and received files in directories of their own.
    for (const auto& [var, dir] : {std::pair{"ZORSNDFILESDIR", "/snd"}, std::pair{"ZORRCVFILESDIR", "/rcv"}}) {
        std::filesystem::create_directory(dir_.root() + dir);
        // Set before the fork, so the holder inherits both directories.
        setenv(var, (dir_.root() + dir).c_str(), 1);
    }
    std::ofstream(dir_.root() + "/conf/KeshUser.Conf") << config;
    // `ready` carries one status byte from the holder to the test; `stop` carries no data, and its
    // closing is the signal to finish.
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // Buffered output not written before the fork would exist in both processes and could appear
    // twice.
    std::fflush(nullptr);
    holder_ = fork();
    if (holder_ == 0) {
        close(ready[0]);
        // With its own copy of the write end open, the holder would never see end of file on
        // `stop`.
        close(stop[1]);
        SetLogPrgId(kPrgStart);
        // 1 means the environment check or the creation failed, 2 that the queues did not reload,
        // and 0 that the node is ready.
        char status = 1;
        if (CheckEnv() == 0 && zo_creat(ZorOptions{}) == 0) status = ReloadQueues() ? 0 : 2;
        (void)!write(ready[1], &status, 1);
        char byte;
        // Blocks until every copy of the write end is closed. This also happens when the test
        // process dies, so the node's objects are still deleted then.
        while (read(stop[0], &byte, 1) > 0) {
        }
        DeleteNodeObjects();
        // Leaves without running the exit handlers and static destructors copied from the test
        // process.
        _exit(0);
    }
    // Without this close, the read below would block forever if the holder died before writing its
    // status.
    close(ready[1]);
    close(stop[0]);
    stopFd_ = stop[1];
    char status = 1;
    ok_ = holder_ > 0 && read(ready[0], &status, 1) == 1 && status == 0;
    close(ready[0]);
    if (!ok_) ADD_FAILURE() << "the node could not be created (" << int{status} << "):\n" << SysLog();
}

// The pipe must be closed before the wait, since the holder exits only on its end of file. dir_ is
// destroyed after this body, so the node's directory outlives the holder.
KernelNode::~KernelNode() {
    if (stopFd_ >= 0) close(stopFd_);
    if (holder_ > 0) nodefix::WaitChild(holder_);
    unsetenv("ZORSNDFILESDIR");
    unsetenv("ZORRCVFILESDIR");
}

// A failed ASSERT in the setup returns from the lambda, so `body` never runs on a node that was
// not attached. One inside `body` leaves only `body`, and the files are still closed and the node
// detached.
pid_t KernelNode::Start(const std::function<void()>& body, int programId) {
    return nodefix::StartChild([&body, programId] {
        SetLogPrgId(programId);
        ASSERT_EQ(CheckEnv(), 0);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        body();
        CloseAllQueFiles();
        zo_end();
    });
}

int KernelNode::Run(const std::function<void()>& body, int programId) {
    return nodefix::WaitChild(Start(body, programId));
}

// --- helpers -------------------------------------------------------------------

ZORMSG_INFO MakeInfo(const char* queue, const char* msgName, char msgType) {
    ZORMSG_INFO info{};
    std::strcpy(info.VersionId, "630");
    info.MsgType = msgType;
    std::strncpy(info.MsgName, msgName, sizeof info.MsgName - 1);
    std::strncpy(info.QueName, queue, sizeof info.QueName - 1);
    std::strcpy(info.SrcNode, "N0");
    info.Expiry = -1;
    info.PriorNo = 2;
    info.MsgId = NextId();
    return info;
}

// MsgLen is set in the caller's `info` before it is written to the chain, so both agree with
// `data`. A failed write is recorded as a test failure, but the request is still returned.
APP_QUE MakePut(ZORMSG_INFO& info, const std::string& data, int slot, int txFlag) {
    info.MsgLen = static_cast<int32_t>(data.size());
    APP_QUE put{};
    put.mtype = kQueMtypeRequest;
    put.rtype = slot + kRgsTypeBase;
    put.RgsLoc = slot;
    std::memcpy(put.QueName, info.QueName, sizeof put.QueName);
    put.Command = AQCMD_PUT;
    put.TxFlag = txFlag;
    put.timeout = 120;
    put.bufHead = put.bufTail = kNoLink;
    EXPECT_EQ(WriteBuffer(kSndBufPool, &info, nullptr, data.data(), static_cast<int>(data.size()), &put), 0);
    return put;
}

// The criteria are copied, so the caller's MsgLen stays as it was. A non-null `eventSel` must
// point to at least 144 readable bytes, which are written as the request's data.
APP_QUE MakeGet(const char* queue, const ZORMSG_INFO& criteria, int timeout, int slot, const void* eventSel) {
    ZORMSG_INFO c = criteria;
    c.MsgLen = eventSel ? 144 : 0;
    APP_QUE get{};
    get.mtype = kQueMtypeRequest;
    get.rtype = slot + kRgsTypeBase;
    get.RgsLoc = slot;
    std::strncpy(get.QueName, queue, sizeof get.QueName - 1);
    get.Command = AQCMD_GET;
    get.timeout = timeout;
    get.bufHead = get.bufTail = kNoLink;
    EXPECT_EQ(WriteBuffer(kSndBufPool, &c, nullptr, static_cast<const char*>(eventSel), eventSel ? 144 : 0, &get),
              0);
    return get;
}

// The row takes the ids of the calling process and thread, so call this in the child that is to
// own the slot.
void Register(int slot) {
    PrgRgsRow& row = View().Api.AllPrgRgs[slot];
    row.PID = getpid();
    row.ThreadId = static_cast<int32_t>(gettid());
    row.LoginTime = ProcessStamp() + 1;
}

// The loop ends at the first slot for which TransRow gives null. Entries get -1 because 0 is a
// real queue index.
void ForgetTransactions() {
    for (int slot = 0; TransRow(slot) != nullptr; ++slot) {
        Trans_Info_Tbl& row = *TransRow(slot);
        row.flag = 0;
        for (TransPutEntry& e : row.Put) e.QueIndex = -1;
        for (TransGetEntry& e : row.Get) e.RcvQIndex = -1;
    }
}

void ForgetRcvQueue(int r) {
    RcvQueue q;
    ASSERT_TRUE(GetRcvQueue(r, q));
    CloseAllQueFiles();
    // Clearing comes before the free list is built over the same descriptors; done afterwards, it
    // would wipe the links.
    std::memset(q.des, 0, sizeof(MsgDes) * static_cast<size_t>(q.desCount));
    NullLinkInit(q.des, &q.q->FreeMsgsLinkHandle, q.desCount, kMsgDesSize, 0);
    NullLinkInit(q.heads, &q.q->FreeDataUnitsLinkHandle, q.unitCount, kDataFileUnitHeadSize, 0);
    LinkHeadInit(&q.q->RcvMsgsLinkHandle, q.desCount, kMsgDesSize, 0);
    LinkHeadInit(&q.q->ReadyMsgsLinkHandle, q.desCount, kMsgDesSize, 0);
    q.q->NumOfMsgEvent = q.q->NumOfNetEvent = q.q->NumOfPrgEvent = 0;
    ForgetTransactions();
}

int FreeSndBuf() { return LinkHeadGetNum(View().Api.FreeSndBuf); }
int FreeRcvBuf() { return LinkHeadGetNum(View().Api.FreeRcvBuf); }
int FreeRcvDes(int r) { return LinkHeadGetNum(&View().Msg.RcvQTbl[r].FreeMsgsLinkHandle); }
int FreeRcvUnits(int r) { return LinkHeadGetNum(&View().Msg.RcvQTbl[r].FreeDataUnitsLinkHandle); }
int ReadyCount(int r) { return LinkHeadGetNum(&View().Msg.RcvQTbl[r].ReadyMsgsLinkHandle); }

std::string ReadAnswer(const APP_QUE& answer, ZORMSG_INFO* info) {
    ZORMSG_INFO got{};
    // The buffer has 1024 bytes for each unit of the chain, and at least one unit so that it is
    // never empty.
    std::vector<char> data(static_cast<size_t>(std::max(answer.bufNum, 1)) * 1024);
    int length = 0;
    EXPECT_EQ(ReadBuffer(kRcvBufPool, &got, nullptr, data, &length, &answer), 0);
    if (info) *info = got;
    return std::string(data.data(), static_cast<size_t>(std::max(length, 0)));
}

std::string ReadAnswerTaken(int rcvQIdx, int desIdx, const APP_QUE& answer, ZORMSG_INFO* info) {
    const std::string data = ReadAnswer(answer, info);
    if (answer.TxFlag != kTxFlagInTx) {
        EXPECT_EQ(TakeHandedOut(rcvQIdx, desIdx, answer.RgsLoc, answer.BegRcvTime), 0);
    }
    return data;
}

}  // namespace kerneltest
