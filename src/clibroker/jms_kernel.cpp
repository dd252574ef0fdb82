#include "clibroker/jms_kernel.h"

#include <cstring>

#include "api/handles.h"
#include "clibroker/clilog.h"
#include "node/segments.h"

namespace {
constexpr int kAnswerWait = 1;          // a put waits for the kernel's answer
constexpr int kNoKernelWait = -100;     // a get the kernel answers at once
constexpr int kKernelWaitForever = -1;
constexpr int kNoAnswerYet = -5;
constexpr int kWaitEnded = -6;
}  // namespace

int JmsKernel_Attach() {
    int error = 0;
    const int r = zor_zcli_conn(&error);
    // Attached already (12) is as good.
    return r == 0 || error == 12 ? 0 : -1;
}

void JmsKernel_Detach() {
    int error = 0;
    zor_zcli_disconn(&error);
}

int KernelSession::Login() {
    if (loggedIn_) {
        CliErrHere(2166);
        CliErrLog("you have already login");
        return -1;
    }
    if (zor_zcli_login(&id_, -1) != 0) return -1;
    loggedIn_ = true;
    stamp_ = 0;
    return 0;
}

void KernelSession::Logout() {
    if (!loggedIn_) return;
    zor_zcli_logout(&id_);
    loggedIn_ = false;
    stamp_ = 0;
    abandoned_ = false;
}

int KernelSession::Begin() { return loggedIn_ && zor_zcli_begin(&id_) == 0 ? 0 : -1; }
int KernelSession::Commit() { return loggedIn_ && zor_zcli_commit(&id_) == 0 ? 0 : -1; }
int KernelSession::Rollback() { return loggedIn_ && zor_zcli_rollback(&id_) == 0 ? 0 : -1; }

void KernelSession::Close() {
    if (!loggedIn_) return;
    zor_zcli_rollback(&id_);
    Logout();
}

int KernelSession::Put(ZORMSG_INFO* info, char* content) {
    return loggedIn_ && zor_zcli_putmsg(&id_, info, content, kAnswerWait) >= 0 ? 0 : -1;
}

int KernelSession::Pub(ZORMSG_INFO* info, ZORPS_INFO* ps, char* content) {
    return loggedIn_ && zor_zcli_pub(&id_, info, ps, content) == 0 ? 0 : -1;
}

// The session API keeps one subscription per login and cancels it at the
// logout; the broker's subscriptions belong to its registry instead. So the
// subscribe goes through a copy of the login whose subscription record is
// dropped at once: the session holds none, and its logout cancels none.
int KernelSession::Sub(ZORMSG_INFO* info, ZORPS_INFO* ps) {
    if (!loggedIn_) return -1;
    ZOR_ID copy = id_;
    copy.topic = 0;
    const int r = zor_zcli_sub(&copy, info, ps);
    FreeHandle(copy.topic, HandleKind::SubInfo);
    id_.zorerrno = copy.zorerrno;
    id_.msgContentBuf = copy.msgContentBuf;
    return r == 0 ? 0 : -1;
}

int KernelSession::DelSub(ZORMSG_INFO* info, ZORPS_INFO* ps) {
    return loggedIn_ && zor_zcli_delsub(&id_, info, ps) == 0 ? 0 : -1;
}

int KernelSession::Get(ZORMSG_INFO* info, ZORPS_INFO* ps, char** content, std::int32_t waitSeconds) {
    if (!loggedIn_) return kGetFailed;
    const int wait = waitSeconds == kWaitForever ? kKernelWaitForever : waitSeconds <= 0 ? kNoKernelWait : waitSeconds;
    info->FuncFlag = 1;
    const ZORMSG_INFO asked = *info;
    const auto get = [&] {
        return ps == nullptr ? zor_zcli_getmsg(&id_, info, content, wait, &stamp_)
                             : zor_zcli_getsubmsg(&id_, info, ps, content, wait, &stamp_);
    };
    int r = get();
    if (abandoned_ && r != kNoAnswerYet) {
        abandoned_ = false;
        if (r == kWaitEnded) {
            // An earlier caller's wait ended: this one asks for itself.
            *info = asked;
            stamp_ = 0;
            r = get();
        }
    }
    if (r == kNoAnswerYet) return kGetNoAnswerYet;
    stamp_ = 0;
    if (r == kWaitEnded) return kGetNoMessage;
    return r >= 0 ? kGotMessage : kGetFailed;
}

bool NodeHasQueue(std::string_view name) {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr) return false;
    for (int i = 0; msg.SendQueue != nullptr && i < msg.Head->SndQueNum; ++i)
        if (name == std::string_view(msg.SendQueue[i].QueSndName, strnlen(msg.SendQueue[i].QueSndName, 41))) return true;
    for (int i = 0; msg.RecvQueue != nullptr && i < msg.Head->RcvQueNum; ++i)
        if (name == std::string_view(msg.RecvQueue[i].QueRcvName, strnlen(msg.RecvQueue[i].QueRcvName, 41))) return true;
    return false;
}
