/*
 * Runs the broker process: a start-up, then passes that serve the subscription queue, serve the
 * publish queues, age the subscriptions and sleep, until the stop flag is set. ServeQueue reads
 * each request under the receive queue lock, has a handler apply it to the shared topic tree and
 * answer it, and then ends the message. The passes work on the attached shared memory and the open
 * queue files, so BrokerStart has to succeed before them.
 */
#include "psbroker/broker_loop.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/attach.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/msgid.h"
#include "node/segments.h"
#include "platform/descriptor_limit.h"
#include "psbroker/topic_files.h"
#include "psbroker/topic_reload.h"
#include "psbroker/topic_requests.h"

namespace {

constexpr int32_t kAnswerTimeout = 120;
constexpr int kStartTraceLevel = 4;
constexpr useconds_t kPassSleepUs = 20000;
constexpr int kClockJumpSlack = 60;
constexpr int kEndGetModeBroker = 2;

// One request as the broker reads it from a queue.
struct Request {
    ZORMSG_INFO info{};
    ZORPS_INFO ps{};
    std::vector<char> data;     // ZORPS_INFO and the content, as a copy carries them
};

// Sends one result to the requester through QAUX, addressed by the type from AnswerTypeOf. The
// registration slot is worked back from that type: slot 3 is answered as type 13 and gives RgsLoc
// 3, while a type below the base belongs to no slot and gives -1. A failed send is only logged, so
// the request still counts as served.
void Answer(const Request& r, int32_t code, const char* what) {
    const int type = AnswerTypeOf(r.info.MsgId);
    if (type < 0) return;  // no owner to answer
    APP_QUE answer{};
    answer.mtype = answer.rtype = type;
    answer.RgsLoc = type >= kRgsTypeBase ? type - kRgsTypeBase : -1;
    answer.Command = code;
    answer.timeout = kAnswerTimeout;
    answer.bufHead = answer.bufTail = kNoLink;
    answer.QueryTime = r.ps.QueryTime;
    if (T_QueWrite(View().QAUX, &answer, sizeof answer) != 0) {
        ErrHere(-1);
        WriteSysLog("krnl snd Ans for %s to API fail!", what);
    }
}

// Reads the first ready message of the queue into r; the caller holds
// member 4 until the message is ended. The message's index, or -1 when
// there is none (or it cannot be read, logged).
int TakeRequest(int row, Request& r, bool* wellFormed) {
    APP_QUE read{};
    read.Command = -1;  // no criteria: the first message
    read.timeout = 0;
    read.bufHead = read.bufTail = kNoLink;
    std::vector<char> data;
    int length = 0;
    const int d = RcvMsgFromRcvQue(row, &read, &r.info, &data, &length, 1);
    if (d < 0) return -1;
    *wellFormed = data.size() >= sizeof r.ps;
    if (*wellFormed) {
        std::memcpy(&r.ps, data.data(), sizeof r.ps);
        // The name was filled in by another process, so its end is forced before it is used as a C
        // string. Only this copy changes; r.data keeps the bytes as they were received.
        r.ps.TopicName[sizeof r.ps.TopicName - 1] = '\0';
        r.data = std::move(data);
    } else {
        ErrHere(3);
        WriteSysLog("Zorpsbroker: request of %zu bytes in RcvQ[%d] is shorter than its topic information",
                    data.size(), row);
    }
    r.info.QueName[sizeof r.info.QueName - 1] = '\0';
    return d;
}

template <class Handle>
int ServeQueue(int row, Handle handle) {
    int served = 0;
    for (; served < kRequestBatch; ++served) {
        // The lock is taken anew for each request, so other processes can get at the queues
        // between two requests of a batch.
        SemHold lock(kSemRcvQue);
        if (!lock.HeldOrLog("Zorpsbroker")) break;
        Request r;
        bool wellFormed = false;
        const int d = TakeRequest(row, r, &wellFormed);
        if (d < 0) break;
        // Served, then taken off, under the queue's lock: a requester that
        // withdraws its request there finds it either not served or gone,
        // and a broker killed while serving it serves it again when it
        // starts, so no subscription a requester asked for is lost.
        handle(r, wellFormed);
        // A malformed request is ended too. TakeRequest asks for the first message without
        // criteria, so one left in place would be read again each time and hold up those behind
        // it.
        EndRcving(row, d, -1, kEndDrop, 1);
    }
    return served;
}

// A subscribe with wildcards can match several leaves and make a record at each. The requester
// gets one answer for all of them, so the result is made all or nothing.
void HandleSub(Request& r, bool wellFormed) {
    const TopicTree tree = SharedTree();
    const char* topic = r.ps.TopicName;
    if (wellFormed && r.ps.delFlag == 1) {
        Answer(r, DelSubRequest(tree, topic, r.info) < 0 ? kAnsDelSubFail : kAnsDelSubOk, "Sub");
        return;
    }
    if (!wellFormed) {
        Answer(r, kAnsSubFail, "Sub");
        return;
    }
    int created = 0;
    const int rc = SubRequest(tree, topic, r.ps, r.info, &created);
    int32_t code = kAnsSubOk;
    if (rc < 0) {
        // If the third of three leaves fails, created is 2 and those two records are removed
        // again. DelSubRequest finds records by CorrMsgId, hence the copy that carries the
        // request's own id there.
        if (created > 0) {
            ZORMSG_INFO undo = r.info;
            undo.CorrMsgId = r.info.MsgId;
            DelSubRequest(tree, topic, undo);
        }
        code = kAnsSubFail;
    } else if (created == 0) {
        // The walk ended without an error but no leaf matched the topic. An empty tree does not
        // come here: it gives a negative rc.
        ErrHere(3);
        WriteSysLog("Sub TopicString[%s] is wrong", topic);
        code = kAnsSubFail;
    }
    Answer(r, code, "Sub");
}

void HandlePub(Request& r, bool wellFormed) {
    const TopicTree tree = SharedTree();
    const bool withdraw = wellFormed && r.ps.delFlag == 1;
    int32_t code;
    // The delFlag of a malformed request was never read, so such a request cannot be a withdrawal
    // and is answered as a failed publication.
    if (withdraw)
        code = DelPubRequest(tree, r.ps.TopicName, r.info) < 0 ? kAnsDelPubFail : kAnsDelPubOk;
    else
        code = !wellFormed || PubRequest(tree, r.ps.TopicName, r.info, r.data.data(),
                                         static_cast<int>(r.data.size())) < 0
                   ? kAnsPubFail
                   : kAnsPubOk;
    // A publication made inside a transaction was answered at its commit.
    if (withdraw || !wellFormed || r.ps.TxSlot < 0) Answer(r, code, "Pub");
}

}  // namespace

int BrokerStart() {
    KrnlPrgInit();
    if (CheckEnv() != 0) {
        ErrHere(-1);
        WriteSysLog("Zorpsbroker: CheckEnv error");
        return -1;
    }
    // The one step whose failure does not end the start: the broker then runs without a stop
    // listener.
    if (KrnlPrgStopSetup() != 0) {
        LogHere('W', 1);
        WriteSysLog("Zorpsbroker: KrnlPrgStopSetup error, no stop listener");
    }
    if (zoinit(kAttachReadWrite) != 0) {
        ErrHere(-1);
        WriteSysLog("Zorpsbroker: zo_init error");
        return -1;
    }
    // Hooks and queue files are set up before the topic reload, because the reload already clears
    // the messages of subscriptions it does not restore.
    RcvqHooks hooks;
    hooks.EndGetMode = kEndGetModeBroker;
    SetRcvqHooks(hooks);
    if (OpenQueDataFiles() != 0) return -1;
    if (ReLoadTopicTbl(static_cast<int32_t>(std::time(nullptr))) != 0) {
        ErrHere(-1);
        WriteSysLog("Zorpsbroker: ReLoadTopicTbl fail");
        return -1;
    }
    return KrnlPrgRegister() < 0 ? -1 : 0;
}

// The agent's mark is compared before the slot lookup, so an id that carries it is never answered
// as an ordinary registration slot.
int AnswerTypeOf(const ZORMSG_ID& id) {
    const ApiShmHead* api = View().Api.Head;
    if (api != nullptr && id.rgsLoc == ReservedMsgIdThird(api->ProcessNum, api->ZcliProcNum)) return kPrgSupervise;
    const int slot = OwnerSlot(id);
    return slot < 0 ? -1 : slot + kRgsTypeBase;
}

int ServeSubRequests() {
    const int row = View().SubCtrlQueRow;
    return row < 0 ? 0 : ServeQueue(row, HandleSub);
}

int ServePubRequests() {
    const ProcessView& view = View();
    if (view.PubQueRowBefore < 0 || view.Msg.Head == nullptr) return 0;
    int served = 0;
    // The publish queues occupy consecutive rows: with PubQueRowBefore 5 and three queues, rows 5,
    // 6 and 7 are served. The batch limit holds for each queue, so one pass takes up to 30
    // requests here and a busy queue cannot keep the others waiting.
    for (int i = 0; i < view.Msg.Head->PubQueNum; ++i) served += ServeQueue(view.PubQueRowBefore + i, HandlePub);
    return served;
}

// The first call reports a full period at once. Later calls compare the time since the last check
// with timeV: for timeV 30, 29 seconds give -1, 45 give 45, 90 still give 90, and 91 count as a
// clock jump and give 30.
int32_t TopicCheckClock::Interval(int64_t now, int32_t timeV) {
    if (!started_) {
        started_ = true;
        last_ = now;
        return timeV;
    }
    const int64_t elapsed = now - last_;
    if (elapsed < 0) {
        ErrHere(3);
        WriteSysLog("TopicCheck: %u < %u sys time must have been changed back.", static_cast<unsigned>(now),
                    static_cast<unsigned>(last_));
        // Counting restarts from the earlier time; otherwise no check would come due until the
        // clock had passed the old value again.
        last_ = now;
        return -1;
    }
    if (elapsed < timeV) return -1;
    int64_t interval = elapsed;
    if (elapsed > int64_t{timeV} + kClockJumpSlack) {
        ErrHere(3);
        WriteSysLog("TopicCheck: %u >> %u, sys time must have been changed forward.", static_cast<unsigned>(now),
                    static_cast<unsigned>(last_));
        // Only one period is charged, so that a clock set forward by hours does not run out
        // subscriptions at one stroke.
        interval = timeV;
    }
    last_ = now;
    return static_cast<int32_t>(interval);
}

void TopicCheck(TopicCheckClock& clock, int64_t now) {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    const TopicTree tree = SharedTree();
    if (ctrl == nullptr || tree.top == nullptr) return;
    const int32_t interval = clock.Interval(now, ctrl->Sys.TimeV);
    if (interval >= 0) CheckSubRecords(tree, interval);
}

int BrokerMain() {
    platform::RaiseDescriptorLimit();
    // Log identity and trace level are fixed here because the start-up already logs, while the
    // node's own settings can be read only after attaching. The loop then reads those settings in
    // each pass, so a change takes effect while the broker runs.
    SetLogAttachment(-1, nullptr);
    SetLogPrgId(kPrgPsBroker);
    SetDbgMode(kDbgAll);
    SetDbgLevel(kStartTraceLevel);
    if (BrokerStart() != 0) return 1;
    LogHere('I', 0);
    WriteSysLog("zorpsbroker start OK!");
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    TopicCheckClock clock;
    while (KrnlPrgStopFlag() == 0) {
        SetDbgMode(ctrl->Sys.DebugMode);
        SetDbgLevel(ctrl->Sys.DebugLevel);
        ServeSubRequests();
        ServePubRequests();
        TopicCheck(clock, std::time(nullptr));
        usleep(kPassSleepUs);
    }
    CloseQueDataFiles();
    CloseTopicFiles();
    zo_end();
    LogHere('I', 0);
    WriteSysLog("zorpsbroker end OK!");
    return 0;
}
