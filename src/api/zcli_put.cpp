// zor_zcli_putmsg: the put of the session form. It differs from zor_putmsg
// in its checks and results: names are used as given, CompressFlag passes
// through, ids are made with the session variant, and a put that waited
// answers the caller's MsgLen, one that did not the length it wrote.
#include <cstring>

#include "api/answer_wait.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/big_packet.h"
#include "api/msg_exit.h"
#include "api/msginfo_text.h"
#include "api/put_body.h"
#include "api/request.h"
#include "api/round_trip.h"
#include "api/trans.h"
#include "api/zcli_session.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/msgid.h"
#include "node/prgtbl_apisec.h"
#include "node/segments.h"

namespace {

// Given to a message whose PriorNo lies outside 1 to 10; such a put is corrected, not refused.
constexpr char kDefaultPriorNo = 4;

// Overwrites the last byte of the array whatever it holds, so a name the caller filled to the brim
// loses its last character instead of being read past its end.
template <std::size_t N>
void EndText(char (&field)[N]) {
    field[N - 1] = '\0';
}

// The checks and settings before the body is built; the result the call
// gives for a refusal, or 0.
int PrepareSessionInfo(ZOR_ID* id, ZORMSG_INFO& msg, const char* content, int& timeout) {
    // These edits go to the caller's copy of the record in zor_zcli_putmsg, so a refusal below
    // leaves the application's own record as it was.
    EndText(msg.QueName);
    EndText(msg.MsgName);
    EndText(msg.ReportQName);
    if (msg.QueName[0] == '\0') {
        ApiFail(id, kZorErrQueName, "zor_zcli_putmsg:queue name is error!");
        return -3;
    }
    const bool fileMsg = msg.MsgType == FILE_MSG;
    if (content == nullptr) {
        if (fileMsg) return ApiFail(id, kZorErrFileName, "zor_zcli_putmsg:msgcontent can't be NULL if FILE_MSG!");
        if (LengthWithoutContent(content, msg))
            return ApiFail(id, kZorErrArg, "zor_zcli_putmsg:msgcontent is NULL but MsgLen is %d!", msg.MsgLen);
        // An accepted null content is an empty message; with MsgLen at 0, PrepareSessionBody
        // returns before it touches content.
        msg.MsgLen = 0;
    }
    // For a file message MsgLen must be the exact length of the text. The strnlen bound of MsgLen
    // + 1 shows a longer text without reading further: "a b" with MsgLen 5 counts 3 and a
    // six-character text counts 6, and both are refused. The negative test comes first because the
    // casts would turn -1 into a huge bound.
    if (msg.MsgLen < 0 ||
        (fileMsg && strnlen(content, static_cast<size_t>(msg.MsgLen) + 1) != static_cast<size_t>(msg.MsgLen)))
        return ApiFail(id, kZorErrMsgLen, "zor_zcli_putmsg:MsgLen INVALID!");
    // An empty text with MsgLen 0 passes the comparison above, so the file message without names
    // is refused here.
    if (msg.MsgLen == 0 && fileMsg) return ApiFail(id, kZorErrMsgLen, "zor_zcli_putmsg:MsgLen INVALID!");
    if (msg.PriorNo < 1 || msg.PriorNo > 10) msg.PriorNo = kDefaultPriorNo;
    const System& sys = View().Krnl.Ctrl->Sys;
    // A negative Expiry passes. With a TimeV of 30, the values 0 to 30 are refused and 31 is
    // accepted.
    if (msg.Expiry >= 0 && msg.Expiry <= sys.TimeV) {
        ApiFail(id, kZorErrExpiry, "zor_zcli_putmsg:Expiry can't be in [0,TIMEV]!");
        return -17;
    }
    if (msg.MsgType != BUF_MSG && msg.MsgType != FILE_MSG)
        return ApiFail(id, kZorErrArg, "zor_zcli_putmsg:MsgType is error!");

    std::memcpy(msg.VersionId, kZorVersionId, sizeof kZorVersionId);
    if (msg.CryptFlag != 1 && msg.CryptFlag != 4) msg.CryptFlag = 0;
    if (msg.RemoveFileFlag != 1) msg.RemoveFileFlag = 0;
    // A body the caller compressed or encrypted itself keeps its own length.
    if ((msg.CompressFlag & 6) == 0 && (msg.CryptFlag & 4) == 0) msg.OrgMsgLen = msg.MsgLen;
    // Clearing the field first and copying at most its size less one keeps SrcNode terminated.
    std::memset(msg.SrcNode, 0, sizeof msg.SrcNode);
    std::memcpy(msg.SrcNode, sys.LocalNodeName, strnlen(sys.LocalNodeName, sizeof msg.SrcNode - 1));
    const bool localRcvQ = GetRcvQIndex(msg.QueName) >= 0;
    if (msg.CryptFlag == 1 && !localRcvQ && CheckSndQApiSec(msg.QueName) != 0) msg.CryptFlag = 0;

    // The caller's number of seconds is not used: any value but M_NOWAIT becomes kQauxAnswerWait,
    // and through the reference the caller later puts it into the request.
    if (timeout != M_NOWAIT) {
        timeout = kQauxAnswerWait;
    } else if (msg.ReportType != 0 || id->transFlag == 1) {
        return ApiFail(id, kZorErrArg, "zor_zcli_putmsg:not support EVENT/TRANS msg if M_NOWAIT!");
    }
    msg.BigPktFlag = 0;
    // Made only after the last refusal, so a refused put uses up no message id.
    MakeMsgId(&msg.MsgId, id->rgsLoc, kMsgIdSession);
    // For a queue found among the local receive queues the value 1 of either flag is dropped
    // before the body is built; other values stay as they are.
    if (localRcvQ) {
        if (msg.CompressFlag == 1) msg.CompressFlag = 0;
        if (msg.CryptFlag == 1) msg.CryptFlag = 0;
    }
    return 0;
}

// Builds the body in a fixed order: prepare, user exit, then the big-packet decision, which has to
// see body.length as the exit left it. An empty message skips all three and leaves body as
// constructed.
int PrepareSessionBody(ZOR_ID* id, ZORMSG_INFO& msg, const char* content, PutBody& body) {
    if (msg.MsgLen == 0) return 0;
    const int prepared = msg.MsgType == FILE_MSG ? PrepareFileBody(id, msg, content, body)
                                                 : PrepareBufferBody(id, msg, content, body);
    if (prepared != 0) return -1;
    // Unlike the other steps, the exit reports success with a positive value; 0 also stops the
    // put.
    if (PutMsgExit(id, msg, body) <= 0) return -1;
    if (NeedsBigPacket(msg, body.length) && SpillToBigPacket(id, msg, body) != 0) return -1;
    return 0;
}

}  // namespace

extern "C" int zor_zcli_putmsg(ZOR_ID* id, ZORMSG_INFO* info, char* content, int timeout) {
    if (id == nullptr) return -1;
    ApiTrace({4}, "zor_zcli_putmsg begin");
    if (ZcliCheckConn(id, "zor_zcli_putmsg: not conn") != 0) return -1;
    if (ZcliCheckSession(id, "zor_zcli_putmsg") != 0) return -1;
    if (info == nullptr) {
        ApiFail(id, kZorErrArg, "zor_zcli_putmsg:pUsrMsg is NULL!");
        return -2;
    }
    // Kept because the record is overwritten with msg before the answer arrives. If 1000 given
    // bytes become a body of 400, a put that waits returns 1000 and one with M_NOWAIT returns 400.
    const int givenLength = info->MsgLen;
    ZORMSG_INFO msg = *info;
    if (const int refused = PrepareSessionInfo(id, msg, content, timeout); refused != 0) return refused;
    PutBody body;
    if (PrepareSessionBody(id, msg, content, body) != 0) return -1;

    APP_QUE que{};
    if (BuildRequestChain(id->rgsLoc, &msg, body.data, body.length, &que) != 0) {
        body.DropTempFile();
        return ApiFail(id, kZorErrBuffer, "zor_zcli_putmsg:WriteBuffer fail!");
    }
    *info = msg;
    // Removes an answer left over for this row's answer type. It must come before WriteRequest, or
    // it could take the answer to this very request.
    if (timeout != M_NOWAIT) {
        APP_QUE left{};
        T_QueRead(View().QAUX, &left, sizeof left, AnswerType(id->rgsLoc), 0);
    }
    std::memcpy(que.QueName, msg.QueName, sizeof que.QueName);
    que.Command = AQCMD_PUT;
    que.TxFlag = InTransactionFlag(id);
    que.timeout = timeout;
    // A request that was not written has no reader to release its buffers or file, so both are
    // given back here.
    if (WriteRequest(id->rgsLoc, que) != 0) {
        ReleaseRequestChain(que);
        body.DropTempFile();
        return ApiFail(id, kZorErrWriteQue, "zor_zcli_putmsg:write qout fail!");
    }
    if (timeout == M_NOWAIT) return body.length;

    APP_QUE answer{};
    // Passed to AwaitAnswer for answers that belong to another request; it only logs the two
    // QueryTime values.
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("zor_zcli_putmsg: rcver verified failed, %d=>%d", que.QueryTime, old.QueryTime);
    };
    switch (AwaitAnswer(View().QAUX, que, kQauxAnswerWait, stale, &answer)) {
        case AnswerWait::Got: break;
        case AnswerWait::KernelGone:
        // The message text is the same as for a time-out; only the error number tells the two
        // apart.
        case AnswerWait::BrokerGone: return ApiFail(id, kZorErrNotExist, "zor_zcli_putmsg: read ans timeout!");
        case AnswerWait::TimedOut: return ApiFail(id, kZorErrTimeout, "zor_zcli_putmsg: read ans timeout!");
        case AnswerWait::ReadError: return ApiFail(id, kZorErrReadQue, "zor_zcli_putmsg:read ans fail!");
    }
    // A refused message will not be sent, so its temporary file goes too. The caller's record
    // already holds the changed fields by now.
    if (answer.Command != kAnsPutOk) {
        body.DropTempFile();
        return ApiFail(id, kZorErrKernel, "zor_zcli_putmsg:zor_zcli_putmsg fail!");
    }
    ApiTrace({4}, "zor_zcli_putmsg ok!");
    return givenLength;
}
