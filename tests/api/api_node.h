// A node for the client API's tests: the fixture's node with the tables an
// application's calls read filled in as the start command fills them, and a
// fake kernel: a child process attached to the node that reads requests
// from QOUT and answers them as a test scripts it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/zorapi.h"
#include "kernel/app_codes.h"
#include "node/bqs_records.h"
#include "support/node_fixture.h"

namespace apitest {

inline constexpr const char* kLocalNode = "NODEA";
inline constexpr const char* kPeerNode = "NODEB";
inline constexpr const char* kLocalQ = "LQ1";  // receive queues
inline constexpr const char* kLocalQ2 = "LQ2";
inline constexpr const char* kSendQ = "SQ1";  // send queue toward kPeerNode
inline constexpr int kProgram = 7;            // the configured program's number

struct ProgramSpec {
    int no;
    int max;
    char flag = 'C';
};

struct ApiNodeConfig {
    std::vector<ProgramSpec> programs = {{kProgram, 2}};
    int processNum = 3;
    int sendBuffers = 64;
    int recvBuffers = 64;
    int timeV = 3;
    bool kernelAlive = true;  // the kernel's program-table slot names a running process (else its run flag only)
    bool apiSecLine = false;  // the line toward kPeerNode carries APISec
};

// Puts the compression library into the node's $ZORHOMEDIR/lib, where the
// API looks first (the loader's path alone may not reach the build tree).
void InstallZorGz(const nodefix::NodeDir& dir);

// The node's objects, held by a creator child for the life of the object.
class ApiNode {
public:
    explicit ApiNode(const ApiNodeConfig& config = {});
    bool ok() const { return holder_->ok(); }
    const nodefix::NodeDir& dir() const { return dir_; }
    std::string SysLog() const { return dir_.SysLogText(); }
    std::string SndFilesDir() const { return dir_.root() + "/files"; }

private:
    nodefix::NodeDir dir_;
    std::unique_ptr<nodefix::NodeHolder> holder_;
};

// --- the fake kernel (inside its child) ----------------------------------

// Starts a child attached read-write to the node that runs body, then
// detaches. Its exit code tells whether body's expectations held.
pid_t StartFakeKernel(const std::function<void()>& body);
// Waits for the fake kernel to end and expects its expectations to hold.
void ExpectKernelOk(pid_t kernel);

// The next request of QOUT; false when none came within wait seconds.
bool NextRequest(APP_QUE* request, int wait = 20);
// The ZORMSG_INFO and data of a request's SndBuf chain; the chain is
// released. False for a bad chain.
bool TakeRequestData(const APP_QUE& request, ZORMSG_INFO* info, std::string* data, ZORPS_INFO* ps = nullptr);
// Answers on QAUX (or QIN) with code; stampDelta makes a stale answer.
void Answer(const APP_QUE& request, int code, bool onQin = false, int stampDelta = 0);
// The descriptor a delivering answer names its message by, as the kernel's
// answer does.
inline constexpr int32_t kDeliveredDes = 7;
// Answers a GET with code 20 and a RcvBuf chain of info and data; 0, or -1
// when the pool is short.
int Deliver(const APP_QUE& request, const ZORMSG_INFO& info, std::string_view data, int32_t begRcvTime,
            int stampDelta = 0, const ZORPS_INFO* ps = nullptr);
// A PUT: takes its data and answers code (when it wants an answer).
void ServePut(int code, ZORMSG_INFO* info = nullptr, std::string* data = nullptr);

// The record of a message stored on the queue as the peer node's, of
// length bytes, id 1234.5.6.
ZORMSG_INFO Stored(const char* queue, int length, char type = BUF_MSG);
// An event of that style and reason, at time 1000 with flag "0221".
ZOREVENT_INFO StoredEvent(int style, const char* reason);
// An event message's data: the event, then optionally a message's record
// and its body (or the first bytes of it).
std::string EventData(const ZOREVENT_INFO& event, const ZORMSG_INFO* about = nullptr, std::string_view body = "");
// A request as the stand-in kernel saw it, with its records and data.
struct SeenRequest {
    APP_QUE request{};
    ZORMSG_INFO info{};
    ZORPS_INFO ps{};
    std::string data;
};
// Reads the next request with its records and answers it with code.
SeenRequest ServeRecorded(int code);

// Reads the next request and expects it to name the message delivered for
// get (command AQCMD_TAKEN once copied, AQCMD_GIVEBACK when not), with no
// data.
void ExpectNamed(int32_t command, const APP_QUE& get, int32_t begRcvTime);

// Reads the next request, expects a GET and answers it with answer.
void ServeGet(const std::function<void(const APP_QUE&)>& answer);
// Serves a GET outside a transaction with a delivery of info and data, and
// expects the login's notice: AQCMD_TAKEN once the get succeeded,
// AQCMD_GIVEBACK when it failed after the copy.
void ServeDelivered(const ZORMSG_INFO& info, std::string_view data, int32_t notice = AQCMD_TAKEN);

// What a sending API does to a buffer body (compressed, then encrypted
// under the queue name) and what a receiver undoes; empty on failure.
std::string SealBody(const char* queue, std::string_view data, bool compress, bool encrypt);
std::string UnsealBody(const ZORMSG_INFO& info, std::string_view body);
// A whole file; writing makes the directories it needs.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Bytes that do not compress, and bytes that do.
std::string NoiseBytes(size_t n, unsigned seed = 1);
std::string TextBytes(size_t n);

// --- the application side ------------------------------------------------

// Runs body in a fresh child (the test process never attaches) and expects
// its expectations to hold.
void InChild(const std::function<void()>& body);

// Attaches the process for sessions and logs one in (expects success).
ZOR_ID ConnectedSession();
// Logs in as a process-level login of kProgram (expects success).
ZOR_ID Login();
// The records of a publish/subscribe call: a topic, and a message record
// of a queue with no expiry.
ZORPS_INFO Topic(const char* topic, char persist = 0);
ZORMSG_INFO PubSubRecord(const char* queue = "", int length = 0);

// A zeroed record for a buffer message to a queue.
ZORMSG_INFO BufferMessage(const char* queue, std::string_view data);
// Free units of the SndBuf and RcvBuf pools, as the attached process sees them.
int FreeSndBufUnits();
int FreeRcvBufUnits();

}  // namespace apitest
