/*
 * Builds the node that the client API tests run against and plays the far side of its queues. A
 * config is turned into segment sizes by Shape and into table contents by Prepare, which runs on
 * the holder's objects before any test process uses them. From then on the parties meet through
 * shared memory and queues: a fake kernel child polls QOUT, takes the request's buffer chain, and
 * answers on QAUX or QIN, while an application child makes the API calls. Helpers that go through
 * View() need an attached process, so they belong inside those children. Failures inside a child
 * come back to the test through its exit code.
 */
#include "api_node.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "api/compress.h"
#include "crypt/zorcrypt.h"
#include "kernel/app_codes.h"
#include "kernel/records/lines_records.h"
#include "node/attach.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "public/lists.h"
#include "node/process.h"

namespace apitest {

namespace {

// The same counts go into several sections because each segment is sized from its own. With the
// default config, PrgTypeNum is 1 and ProcessNum is 3 in both places, and the last bqs figure is 3
// + 10 = 13. A new config field that sizes a table has to be set in every section that holds it,
// or Prepare indexes past what was allocated.
nodefix::NodeShape Shape(const ApiNodeConfig& c) {
    nodefix::NodeShape s = nodefix::NodeShape::Small();
    const int programs = static_cast<int>(c.programs.size());
    s.krnl.PrgTypeNum = programs;
    s.api.PrgTypeNum = programs;
    s.sys.ProcessNum = c.processNum;
    s.api.ProcessNum = c.processNum;
    // One transaction slot for each process slot plus one for each client session slot.
    s.msg.TransNum = c.processNum + s.sys.ZcliProcNum;
    s.api.SendBufferNum = c.sendBuffers;
    s.api.RecvBufferNum = c.recvBuffers;
    s.sys.TimeV = c.timeV;
    std::strcpy(s.sys.LocalNodeName, kLocalNode);
    const int sessions = s.sys.ProcessNum + s.sys.ZcliProcNum;
    s.bqs = {sessions + 10, 200, 400, s.sys.ProcessNum + 10};
    s.queLimit = 100;
    return s;
}

// The tables as the start command leaves them for a node whose kernel runs.
void Prepare(nodefix::NodeObjects& objects, const ApiNodeConfig& c) {
    // A failed ASSERT returns from Prepare at once, so nothing below writes through a view that
    // was not mapped.
    ASSERT_EQ(MapKrnlShm(objects.krnl), 0);
    ASSERT_EQ(MapApiShm(objects.api), 0);
    ASSERT_EQ(MapMsgShm(objects.msg), 0);
    ProcessView& v = View();

    // The pid is that of the process running Prepare, the node's creator, which lives as long as
    // the ApiNode. With kernelAlive false the pid is 0 while the run flag stays 1, so a check that
    // trusts the flag alone gives a different result from one that looks at the process.
    KrnlPrgSlot& kernel = v.Krnl.Ctrl->KrnlPrgTbl[kPrgKernel];
    kernel.Pid = c.kernelAlive ? getpid() : 0;
    v.Krnl.Ctrl->Sys.KrnlRunFlag = 1;  // a killed kernel leaves it set
    kernel.StartTime = ProcessStamp();
    // The fake kernel answers for the broker too.
    KrnlPrgSlot& broker = v.Krnl.Ctrl->KrnlPrgTbl[kPrgPsBroker];
    // The copy brings the pid and start time along, so a dead kernel means a dead broker too.
    // StartFlag has to be set after it, or the copy would overwrite it.
    broker = kernel;
    broker.StartFlag = 1;

    // Row k of the program table and row k of the run table describe the same program. The whole
    // allowance starts out free: a program with max 3 begins at FNum 3 with no ready or working
    // instance, and the counters the tests expect are counted from there.
    for (size_t k = 0; k < c.programs.size(); ++k) {
        ProgramRecord& record = v.Krnl.PrgMstTbl[k];
        record.ProgramNo = c.programs[k].no;
        record.ProgramMaxNum = c.programs[k].max;
        record.ProgramFlag = c.programs[k].flag;
        PrgRunRow& run = v.Api.PrgRunTbl[k];
        run.Id = c.programs[k].no;
        run.Flag = c.programs[k].flag;
        run.FNum = run.FMin = static_cast<int16_t>(c.programs[k].max);
        run.Time = -1;
    }
    const ApiShmHead& api = *v.Api.Head;
    for (int k = 0; k < api.ProcessNum + api.ZcliProcNum; ++k) {
        PrgRgsRow& row = v.Api.AllPrgRgs[k];
        // Free rows need -1 rather than the zeros of fresh memory, since 0 is a real value in a
        // row in use: RPtr 0 is the first program and ThreadId 0 a process-level login.
        row.PID = row.ThreadId = row.RPtr = -1;
        row.MsgIdCount = row.MsgIdMilli = row.HeldChain = -1;
    }
    // Links the units of each pool into its free list. Until then no chain can be allocated;
    // afterwards the free counts equal the configured buffer numbers, 64 by default, which tests
    // compare against.
    ASSERT_EQ(
        NullLinkInit(v.Api.SndBuf, v.Api.FreeSndBuf, api.SendBufferNum, kDataUnitSize, kDataUnitLinkOffset),
        0);
    ASSERT_EQ(
        NullLinkInit(v.Api.RcvBuf, v.Api.FreeRcvBuf, api.RecvBufferNum, kDataUnitSize, kDataUnitLinkOffset),
        0);

    std::strcpy(v.Msg.RecvQueue[0].QueRcvName, kLocalQ);
    std::strcpy(v.Msg.RecvQueue[1].QueRcvName, kLocalQ2);
    SendQueueRecord& send = v.Msg.SendQueue[0];
    std::strcpy(send.QueSndName, kSendQ);
    std::strcpy(send.QueDestNode, kPeerNode);
    send.QueSaveMode = 1;
    v.Msg.SndQ[0].InUse = 1;
    // Sets up the first line record as the one toward the peer, matching the destination node of
    // the send queue above. The value 4 turns APISec on for it and 0 leaves it off.
    auto* line = reinterpret_cast<SIP*>(v.Krnl.SIP);
    std::strcpy(line->PeerName, kPeerNode);
    line->SecExitDefine = c.apiSecLine ? 4 : 0;
}

}  // namespace

// Existing directories are accepted, but create_symlink throws when the link is already there, so
// call this once per NodeDir.
void InstallZorGz(const nodefix::NodeDir& dir) {
    const std::filesystem::path lib = dir.root() + "/home/lib";
    std::filesystem::create_directories(lib);
    std::filesystem::create_symlink(ZORGZ_LIBRARY, lib / "libzorgz.so");
}

// The config is captured by value, so Prepare does not depend on the caller's object, which may be
// a default-argument temporary. dir_ is declared before holder_, so the directory exists before
// the node is created and outlives it.
ApiNode::ApiNode(const ApiNodeConfig& config)
    : holder_(std::make_unique<nodefix::NodeHolder>(
          Shape(config), [config](nodefix::NodeObjects& objects) { Prepare(objects, config); })) {
    InstallZorGz(dir_);
    // Messages over an APISec line pass the message exit.
    if (config.apiSecLine)
        std::filesystem::create_symlink(CHANNELEXIT_LIBRARY, dir_.root() + "/home/lib/libchannelexit.so");
}

// A fatal failure in body returns from body only, so zo_end still detaches. Variables that body
// changes change in the child alone; the test sees just the exit code.
pid_t StartFakeKernel(const std::function<void()>& body) {
    return nodefix::StartChild([&] {
        SetLogPrgId(kPrgKernel);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        body();
        zo_end();
    });
}

void ExpectKernelOk(pid_t kernel) {
    EXPECT_EQ(nodefix::WaitChild(kernel), 0) << "expectations failed in the fake kernel";
}

// The record is cleared before each read, and a read of any other size than a whole APP_QUE counts
// as nothing received. The steady clock keeps the deadline independent of changes to the system
// time. A wait of 0 returns false without reading.
bool NextRequest(APP_QUE* request, int wait) {
    // Writers of QOUT wake nobody: the kernel polls it, and so does this one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    while (std::chrono::steady_clock::now() < deadline) {
        *request = APP_QUE{};
        if (T_QueRead(View().QOUT, request, sizeof *request, kQueMtypeRequest, 0) == sizeof *request)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The read happens even when the caller wants neither info nor data, because it is what gives the
// units back to the SndBuf pool; skipping it would upset tests that count free units.
bool TakeRequestData(const APP_QUE& request, ZORMSG_INFO* info, std::string* data, ZORPS_INFO* ps) {
    ZORMSG_INFO ignored{};
    if (info == nullptr) info = &ignored;
    // Room for every unit of the chain filled to the end, and for one unit when bufNum is 0; the
    // length that ReadBuffer reports then trims the result.
    std::string buffer(static_cast<size_t>(std::max(request.bufNum, 1)) * kUnitDataSize, '\0');
    int length = 0;
    if (ReadBuffer(kSndBufPool, info, ps, std::span<char>(buffer.data(), buffer.size()), &length,
                   &request) != 0)
        return false;
    if (data != nullptr) *data = buffer.substr(0, static_cast<size_t>(length));
    return true;
}

// Starting from a copy of the request keeps the fields that identify the caller. rtype becomes the
// message type, which addresses the answer to the requester, and QueryTime is what the API
// matches: with stampDelta 3 the stamp no longer fits and the answer is skipped.
void Answer(const APP_QUE& request, int code, bool onQin, int stampDelta) {
    APP_QUE answer = request;
    answer.mtype = request.rtype;
    answer.Command = code;
    answer.QueryTime = request.QueryTime + stampDelta;
    const int queue = onQin ? View().QIN : View().QAUX;
    EXPECT_EQ(T_QueWrite(queue, &answer, sizeof answer), 0);
}

void ExpectNamed(int32_t command, const APP_QUE& get, int32_t begRcvTime) {
    APP_QUE named{};
    ASSERT_TRUE(NextRequest(&named));
    EXPECT_EQ(named.Command, command);
    EXPECT_EQ(named.RgsLoc, get.RgsLoc);
    EXPECT_STREQ(named.QueName, get.QueName);
    EXPECT_EQ(named.timeout, kDeliveredDes);
    EXPECT_EQ(named.BegRcvTime, begRcvTime);
    EXPECT_EQ(named.bufNum, 0);
}

// The chain is written first, with the answer record passed in, and the answer's own fields are
// set after it. When the pool is short nothing is queued, so the waiting get receives no answer
// from this call.
int Deliver(const APP_QUE& request, const ZORMSG_INFO& info, std::string_view data, int32_t begRcvTime,
            int stampDelta, const ZORPS_INFO* ps) {
    APP_QUE answer = request;
    if (WriteBuffer(kRcvBufPool, &info, ps, data.data(), static_cast<int>(data.size()), &answer) != 0)
        return -1;
    answer.mtype = request.rtype;
    answer.Command = kAnsGetOk;
    answer.BegRcvTime = begRcvTime;
    answer.timeout = kDeliveredDes;
    answer.QueryTime = request.QueryTime + stampDelta;
    EXPECT_EQ(T_QueWrite(View().QIN, &answer, sizeof answer), 0);
    return 0;
}

ZOREVENT_INFO StoredEvent(int style, const char* reason) {
    ZOREVENT_INFO event{};
    event.style = style;
    event.evTime = 1000;
    std::strcpy(event.evFlag, "0221");
    std::snprintf(event.reason, sizeof event.reason, "%s", reason);
    return event;
}

std::string EventData(const ZOREVENT_INFO& event, const ZORMSG_INFO* about, std::string_view body) {
    std::string data(reinterpret_cast<const char*>(&event), sizeof event);
    // Without a message record the body is dropped as well, leaving the event alone.
    if (about != nullptr) data.append(reinterpret_cast<const char*>(about), sizeof *about).append(body);
    return data;
}

// Both lengths are equal, which describes a body that is not compressed. For a sealed body the
// test has to set OrgMsgLen and the flags itself.
ZORMSG_INFO Stored(const char* queue, int length, char type) {
    ZORMSG_INFO info{};
    std::memcpy(info.VersionId, "630", 4);
    std::strcpy(info.QueName, queue);
    std::strcpy(info.MsgName, "stored");
    std::strcpy(info.SrcNode, kPeerNode);
    info.MsgType = type;
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = length;
    info.OrgMsgLen = length;
    info.MsgId = {1234, 5, 6};
    return info;
}

void ServeGet(const std::function<void(const APP_QUE&)>& answer) {
    APP_QUE request{};
    ASSERT_TRUE(NextRequest(&request));
    EXPECT_EQ(request.Command, AQCMD_GET);
    ZORMSG_INFO selection{};
    ASSERT_TRUE(TakeRequestData(request, &selection, nullptr));
    answer(request);
}

// The request is copied out because the reference ends with ServeGet. The ASSERT leaves only the
// lambda, so after a failed delivery ExpectNamed still waits its 20 seconds and then fails too.
void ServeDelivered(const ZORMSG_INFO& info, std::string_view data, int32_t notice) {
    APP_QUE get{};
    ServeGet([&](const APP_QUE& request) {
        get = request;
        ASSERT_EQ(Deliver(request, info, data, 0), 0);
    });
    ExpectNamed(notice, get, 0);
}

void ServePut(int code, ZORMSG_INFO* info, std::string* data) {
    APP_QUE request{};
    ASSERT_TRUE(NextRequest(&request));
    EXPECT_EQ(request.Command, AQCMD_PUT);
    ZORMSG_INFO got{};
    ASSERT_TRUE(TakeRequestData(request, &got, data));
    if (info != nullptr) *info = got;
    // A timeout of 0 means the sender does not wait; an answer would stay behind on the queue.
    if (request.timeout != 0) Answer(request, code);
}

// Compression comes before encryption, and UnsealBody undoes them in the opposite order. Any
// nonzero compression result gives an empty string, including the 1 that reports data that does
// not shrink, so use TextBytes rather than NoiseBytes for compressed bodies.
std::string SealBody(const char* queue, std::string_view data, bool compress, bool encrypt) {
    std::string body(data);
    if (compress) {
        std::string packed(body.size() + 64, '\0');
        int length = static_cast<int>(packed.size());
        if (ZORCompPkt(body.data(), static_cast<int>(body.size()), packed.data(), &length) != 0) return {};
        body = packed.substr(0, static_cast<size_t>(length));
    }
    if (encrypt) {
        std::string sealed(body.size() + kCryptPadRoom, '\0');
        int length = 0;
        if (CommEncryptData(queue, body.data(), static_cast<int>(body.size()), sealed.data(), &length) < 0)
            return {};
        body = sealed.substr(0, static_cast<size_t>(length));
    }
    return body;
}

std::string UnsealBody(const ZORMSG_INFO& info, std::string_view data) {
    std::string body(data);
    if (info.CryptFlag == 1) {
        std::string plain(body.size() + kCryptPadRoom, '\0');
        int length = 0;
        if (CommDecryptData(info.QueName, body.data(), static_cast<int>(body.size()), plain.data(), &length) <
            0)
            return {};
        body = plain.substr(0, static_cast<size_t>(length));
    }
    if (info.CompressFlag == 1) {
        // OrgMsgLen is the room for the unpacked body, so it must hold the length before
        // compression; a smaller value makes unpacking fail and the result empty.
        std::string plain(static_cast<size_t>(info.OrgMsgLen), '\0');
        int length = info.OrgMsgLen;
        if (ZORDeCompPkt(body.data(), static_cast<int>(body.size()), plain.data(), &length) != 0) return {};
        body = plain.substr(0, static_cast<size_t>(length));
    }
    return body;
}

// A file that cannot be opened reads as an empty string, so check for existence separately where
// the difference matters.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run.
std::string NoiseBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Whole pieces are added until n is reached, then the end is cut: for n = 25, three pieces of 11
// bytes make 33, trimmed to 25.
std::string TextBytes(size_t n) {
    std::string bytes;
    for (size_t k = 0; bytes.size() < n; ++k) bytes += "message " + std::to_string(k) + ", ";
    bytes.resize(n);
    return bytes;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a missed
// request it goes on with an empty one. Unlike ServePut it answers whatever the timeout says.
SeenRequest ServeRecorded(int code) {
    SeenRequest seen;
    EXPECT_TRUE(NextRequest(&seen.request));
    EXPECT_TRUE(TakeRequestData(seen.request, &seen.info, &seen.data, &seen.ps));
    Answer(seen.request, code);
    return seen;
}

ZORPS_INFO Topic(const char* topic, char persist) {
    ZORPS_INFO ps{};
    std::snprintf(ps.TopicName, sizeof ps.TopicName, "%s", topic);
    ps.persistFlag = persist;
    return ps;
}

ZORMSG_INFO PubSubRecord(const char* queue, int length) {
    ZORMSG_INFO info{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    info.Expiry = -1;
    info.MsgLen = length;
    return info;
}

void InChild(const std::function<void()>& body) {
    EXPECT_EQ(nodefix::RunChild(body), 0) << "expectations failed in the child";
}

ZOR_ID ConnectedSession() {
    int error = 0;
    EXPECT_EQ(zor_zcli_conn(&error), 0);
    ZOR_ID id{};
    EXPECT_EQ(zor_zcli_login(&id, 5), 0) << id.zorerrno;
    return id;
}

// The expectation is not fatal, so after a failed login the caller still gets the ZOR_ID and its
// later calls fail as well.
ZOR_ID Login() {
    ZOR_ID id{};
    EXPECT_EQ(zor_login(&id, kProgram, 0), 0);
    return id;
}

ZORMSG_INFO BufferMessage(const char* queue, std::string_view data) {
    ZORMSG_INFO info{};
    // Copying at most size - 1 bytes into a zeroed record keeps the name terminated, even when it
    // is cut.
    std::strncpy(info.QueName, queue, sizeof info.QueName - 1);
    info.MsgType = BUF_MSG;
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = static_cast<int32_t>(data.size());
    return info;
}

int FreeSndBufUnits() { return LinkHeadGetNum(View().Api.FreeSndBuf); }
int FreeRcvBufUnits() { return LinkHeadGetNum(View().Api.FreeRcvBuf); }

}  // namespace apitest
