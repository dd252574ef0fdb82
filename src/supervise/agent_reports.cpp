// Dispatch of the report commands, the listing order of the queues, and the
// clear action through the kernel's request queues.
#include "supervise/agent_reports.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "kernel/app_codes.h"
#include "kernel/records/report_records.h"
#include "kernel/records/topic_records.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/msgid.h"
#include "supervise/agent_report_parts.h"

namespace {

constexpr int kClearWaitSeconds = 120;
constexpr std::int32_t kAgentAnswerType = kPrgSupervise;

// The clock seeds the stamp on the first call and each call then adds one, so two requests within
// the same second still carry different stamps and WaitAnswer can tell their answers apart.
std::int32_t NextStamp() {
    static std::int32_t stamp = static_cast<std::int32_t>(std::time(nullptr));
    return ++stamp;
}

// Waits for the kernel's answer of the stamp; earlier answers are dropped.
bool WaitAnswer(std::int32_t stamp, APP_QUE* answer) {
    // The deadline covers the whole wait and is not renewed when a foreign answer is dropped. A
    // steady clock keeps it unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kClearWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (T_QueRead(View().QAUX, answer, sizeof *answer, kAgentAnswerType, 1) > 0) {
            if (answer->QueryTime == stamp) return true;
            continue;
        }
        // An empty queue means the answer is still to come, so the loop reads again; another error
        // code ends the wait at once.
        if (LastCode() != kBqsErrNotFound) return false;
    }
    return false;
}

// Sends one request and waits for its answer; false (logged) on failure.
bool AskKernel(APP_QUE& request) {
    APP_QUE answer{};
    // Draining has to come before the write: done afterwards, it could swallow the answer to this
    // very request.
    while (T_QueRead(View().QAUX, &answer, sizeof answer, kAgentAnswerType, 0) > 0) {
    }  // stale answers of requests that gave up waiting
    request.mtype = kQueMtypeRequest;
    // WaitAnswer reads QAUX by this same type, so the answer is found only if it comes back under
    // it.
    request.rtype = kAgentAnswerType;
    request.timeout = kClearWaitSeconds;
    if (T_QueWrite(View().QOUT, &request, sizeof request) != 0) {
        // A request that was not queued leaves its buffer chain with this process, so the chain
        // goes back to the pool ClearOne wrote it into. A rollback carries kNoLink and has nothing
        // to release. After a successful write the chain is left alone, even when no answer
        // arrives.
        if (request.bufHead != kNoLink)
            ReleaseChain(ProcessBufPool(kSndBufPool), BufChain{request.bufHead, request.bufTail, request.bufNum});
        ErrHere(kErrWriteQout);
        WriteSysLog("write qout(clearque) fail!");
        return false;
    }
    if (!WaitAnswer(request.QueryTime, &answer)) {
        ErrHere(kErrReadQaux);
        WriteSysLog("read qaux(clearque) fail!");
        return false;
    }
    return true;
}

// The name of the queue (or topic path) the arguments choose; empty when
// there is none.
std::string ChosenName(char command, int index) {
    const MsgShmView& msg = View().Msg;
    auto rowName = [&](const std::vector<int>& rows) -> std::string {
        // The index is a position in the listing, not a table row: with rows {0, 2, 3}, index 1
        // names RecvQueue[2].
        if (index < 0 || index >= static_cast<int>(rows.size())) return {};
        const RecvQueueRecord& rec = msg.RecvQueue[rows[static_cast<std::size_t>(index)]];
        return std::string(rec.QueRcvName, strnlen(rec.QueRcvName, sizeof rec.QueRcvName));
    };
    switch (command) {
    case kCmdSndQues: {
        // Send queues are listed without a filter here, so the index is the table row itself.
        if (index < 0 || index >= msg.Head->SndQueNum) return {};
        const SendQueueRecord& rec = msg.SendQueue[index];
        return std::string(rec.QueSndName, strnlen(rec.QueSndName, sizeof rec.QueSndName));
    }
    case kCmdRcvQues: return rowName(ListedRcvRows());
    case kCmdEvents: return kEventQueName;
    case kCmdPubQues: return rowName(PubRows());
    case kCmdSubQues: return rowName(SubRows());
    case kCmdTopics: return TopicAt(index) != nullptr ? TopicFullName(index) : std::string{};
    default: return {};
    }
}

bool ClearOne(char command, const std::string& name, const MsgSelector& sel) {
    APP_QUE request{};
    request.bufHead = request.bufTail = kNoLink;
    request.QueryTime = NextStamp();
    if (command == kCmdTrans) {
        // Returning true skips just this selector; false would make ClearSelected drop the ones
        // after it.
        if (sel.TransSlot < 0) return true;  // nothing names a transaction
        request.Command = AQCMD_ROLLBACK;
        request.TxFlag = kTxFlagInTx;
        request.RgsLoc = sel.TransSlot;
        return AskKernel(request);
    }
    ZORMSG_INFO head = sel.Head;
    // A topic delete leaves the queue name blank, since the topic travels in ps.TopicName instead.
    std::snprintf(head.QueName, sizeof head.QueName, "%s", command == kCmdTopics ? "" : name.c_str());
    ZORPS_INFO ps{};
    ZOREVENT_INFO event{};
    const ZORPS_INFO* psinfo = nullptr;
    const char* data = nullptr;
    request.Command = AQCMD_DEL;
    if (command == kCmdEvents) {
        event.style = sel.EventStyle;
        // The event record is the message body here, so the length must match it rather than the
        // value the selector's head brought along.
        head.MsgLen = static_cast<std::int32_t>(kEventInfoSize);
        data = reinterpret_cast<const char*>(&event);
    } else if (command == kCmdTopics) {
        std::snprintf(ps.TopicName, sizeof ps.TopicName, "%s", name.c_str());
        ps.delFlag = 1;
        ps.QueryTime = request.QueryTime;  // the broker answers with this stamp, not the request's
        psinfo = &ps;
        const ApiShmHead& api = *View().Api.Head;
        head.MsgId.rgsLoc = static_cast<std::uint16_t>(ReservedMsgIdThird(api.ProcessNum, api.ZcliProcNum));
        request.Command = AQCMD_DELSUB;
    }
    if (WriteBuffer(kSndBufPool, &head, psinfo, data, head.MsgLen, &request) != 0) {
        ErrHere(kErrWriteQout);
        WriteSysLog("write qout(clearque) fail!");
        return false;
    }
    return AskKernel(request);
}

}  // namespace

bool IsReportCommand(char command) {
    // strchr also finds the terminating zero of its string, so without the second test a zero byte
    // would pass as a report command.
    return std::strchr("ABCDEFOPQRXYZ", command) != nullptr && command != '\0';
}

std::vector<int> ListedRcvRows() {
    const ProcessView& v = View();
    std::vector<int> rows;
    // With the flag at 1, PubQueRowBefore 5 and RcvQueNum 8, just rows 0 to 4 are scanned; with
    // the flag off or a negative PubQueRowBefore, all 8 are.
    const int end = v.Krnl.Ctrl->Sys.PubSubFlag == 1 && v.PubQueRowBefore >= 0 ? v.PubQueRowBefore
                                                                               : v.Msg.Head->RcvQueNum;
    // Leaving out EVENT shifts later positions: with EVENT in row 1 of 4 the result is {0, 2, 3}.
    // ChosenName looks its index up in this same list, so a change to the filter also changes
    // which queue a clear acts on.
    for (int r = 0; r < end; ++r)
        if (std::strncmp(v.Msg.RecvQueue[r].QueRcvName, kEventQueName, sizeof v.Msg.RecvQueue[r].QueRcvName) != 0)
            rows.push_back(r);
    return rows;
}

bool BuildReport(char command, const ReportArgs& args, Report* out) {
    *out = Report{};
    switch (command) {
    case kCmdNodes: return NodeReport(out);
    case kCmdSndQues: return SndQueReport(args, out);
    case kCmdRcvQues: return RcvQueReport(args, out);
    case kCmdPrograms: return ProgramReport(out);
    case kCmdEvents: return EventReport(args, out);
    case kCmdTrans: return TransReport(out);
    case kCmdPubQues: return PubQueReport(args, out);
    case kCmdSubCtrl: return SubCtrlReport(out);
    case kCmdSubQues: return SubQueReport(args, out);
    case kCmdTopics: return TopicReport(args, out);
    case kCmdSndQueDes: return SndQueDesReport(out);
    case kCmdRcvQueDes: return RcvQueDesReport(out);
    case kCmdNodeState: return NodeStateReport(out);
    default: return false;
    }
}

void ClearSelected(char command, const ReportArgs& args) {
    if (args.Selectors.empty()) return;
    // The name is looked up once, before the first request, so every selector works on the same
    // queue or topic even if the tables change meanwhile.
    const std::string name = command == kCmdTrans ? std::string{} : ChosenName(command, args.Index);
    // An index out of range ends here, before a delete request without a name could be sent.
    if (command != kCmdTrans && name.empty()) return;
    for (const MsgSelector& sel : args.Selectors)
        if (!ClearOne(command, name, sel)) return;
}
