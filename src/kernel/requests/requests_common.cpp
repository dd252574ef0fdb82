/*
 * Turns a request record into its own answer and checks the fields that other processes filled in.
 * The handlers pass one APP_QUE through: its first unit is copied and checked, its chain released,
 * and the same record then goes back on QIN or QAUX with a result code. The answers differ in what
 * a full queue means: kept for later, or reported at once to the caller.
 */
#include "kernel/requests/requests_common.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/kept_answers.h"
#include "kernel/requests/trans.h"
#include "node/bqs.h"
#include "node/lent_vector.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

// Overwrites Command in place, so a caller that picks its code from the command must do so before
// answering, as HandlePubSub does with RefusalCode.
APP_QUE& Addressed(APP_QUE& request, std::int32_t code) {
    request.mtype = request.rtype;
    request.Command = code;
    return request;
}

// 0 when written or kept for the next tick, -1 when lost.
int WriteOrKeep(int handle, APP_QUE& request, std::int32_t code) {
    if (WriteOrKeepAnswer(handle, Addressed(request, code)) != AnswerWrite::Lost) return 0;
    ErrHere(-1);
    return -1;
}

void LogLost(const char* what) { WriteSysLog("krnl snd Ans for %s to API fail!", what); }

}  // namespace

int AnswerOnQin(APP_QUE& request, std::int32_t code, const char* what) {
    if (WriteOrKeep(View().QIN, request, code) == 0) return 0;
    LogLost(what);
    return -1;
}

// HandleGet passes this result on to EndGetMsg, so an answer kept for later must not count as
// written here.
int AnswerOnQinNow(APP_QUE& request, std::int32_t code, const char* what) {
    if (WriteAnswerNow(View().QIN, Addressed(request, code))) return 0;
    ErrHere(-1);
    LogLost(what);
    return -1;
}

int AnswerOnQaux(APP_QUE& request, std::int32_t code, const char* what) {
    if (WriteOrKeep(View().QAUX, request, code) == 0) return 0;
    LogLost(what);
    return -1;
}

int AnswerRoute(APP_QUE& request, std::int32_t code) {
    if (WriteOrKeep(View().QAUX, request, code) == 0) return 0;
    WriteSysLog("krnl snd Ans for route fail!");
    return -1;
}

bool CopyFirstUnit(const APP_QUE& request, int headSize, DataUnit& copy) {
    LinkHead head{};
    LentVector<int> units;
    if (!SndBufChain(request, head, *units)) return false;
    std::memcpy(&copy, View().Api.SndBuf + units->front(), sizeof copy);
    // Len was written by the application: -5 becomes 0 and anything above kUnitDataSize is cut to
    // it, so later reads bounded by Len stay inside the copy's data.
    copy.Len = std::clamp(copy.Len, 0, kUnitDataSize);
    return copy.Len >= headSize;
}

void ReleaseRequestChain(APP_QUE& request) {
    if (!HasChain(request)) return;
    ReleaseSndBufChain(request);
    // The answer is built from this same record and must not name units already given back.
    request.bufHead = request.bufTail = kNoLink;
    request.bufNum = 0;
}

void ForceInfoTerminators(ZORMSG_INFO& info) {
    info.MsgName[sizeof info.MsgName - 1] = '\0';
    info.UsrContext[sizeof info.UsrContext - 1] = '\0';
    info.QueName[sizeof info.QueName - 1] = '\0';
    info.ReportQName[sizeof info.ReportQName - 1] = '\0';
    info.SrcNode[sizeof info.SrcNode - 1] = '\0';
}

bool ValidAnswerType(std::int32_t rtype) {
    return rtype >= 0 && rtype < BqsTypeCount() && rtype != kQueMtypeRequest;
}

bool ValidSlot(std::int32_t slot) { return slot >= 0 && slot < SlotCount(); }

int RcvQByRequestName(const APP_QUE& request) {
    char name[kAppQueNameChars + 1];
    // The name may fill all its characters without a terminator, so a fixed count is copied and
    // ended here, leaving the request unchanged.
    std::memcpy(name, request.QueName, kAppQueNameChars);
    name[kAppQueNameChars] = '\0';
    return GetRcvQIndex(name);
}

void MarkRequestTransaction(const APP_QUE& request) {
    if (request.TxFlag != kTxFlagInTx) return;
    SemHold lock(kSemRcvQue);
    if (Trans_Info_Tbl* row = TransRow(request.RgsLoc); row != nullptr) row->flag = 1;
    WriteTransStat({static_cast<std::uint32_t>(request.TxFlag), kTransOpRollback}, request.RgsLoc);
}
