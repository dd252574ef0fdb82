// zor_putmsg: checks a message, prepares its body and hands it to the
// kernel in a SndBuf chain with a PUT request.
#include <cstring>
#include <string>

#include "api/answer_wait.h"
#include "api/answers.h"
#include "api/big_packet.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/msg_exit.h"
#include "api/msginfo_text.h"
#include "api/put_body.h"
#include "api/registration.h"
#include "api/request.h"
#include "api/stop_point.h"
#include "api/trans.h"
#include "api/withdraw.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/msgid.h"
#include "node/prgtbl_apisec.h"
#include "node/segments.h"

namespace {

constexpr int kPutAnswerWait = 120;
constexpr char kDefaultPriorNo = 4;

// The fields a put sets in the caller's record; the caller's texts (queue
// and message names, context, report queue) are left as given.
void CopyBack(ZORMSG_INFO* info, const ZORMSG_INFO& msg) {
    std::memcpy(info->VersionId, msg.VersionId, sizeof msg.VersionId);
    info->MsgType = msg.MsgType;
    info->RemoveFileFlag = msg.RemoveFileFlag;
    info->CompressFlag = msg.CompressFlag;
    info->CryptFlag = msg.CryptFlag;
    info->PriorNo = msg.PriorNo;
    // This is the length after compression and encryption, so a caller that reuses its record for
    // another put must set MsgLen again.
    info->MsgLen = msg.MsgLen;
    info->OrgMsgLen = msg.OrgMsgLen;
    std::memcpy(info->SrcNode, msg.SrcNode, sizeof msg.SrcNode);
    info->MsgId = msg.MsgId;
    info->BigPktFlag = msg.BigPktFlag;
}

// 1 asks for the transformation here; 4 is kept but triggers none in the body preparation. Other
// values become 0.
char OnlyOneOrFour(char flag) { return flag == 1 || flag == 4 ? flag : 0; }

// Checks the caller's record and sets what the library sets: version,
// source node, flags, priority, message id; timeout becomes the wait. 0, or
// -1 with the error set.
int PrepareInfo(ZOR_ID* id, ZORMSG_INFO& msg, const char* content, int& timeout) {
    if (msg.QueName[0] == '\0') return ApiFail(id, kZorErrQueName, "zor_putmsg:que name is error!");
    const bool fileMsg = msg.MsgType == FILE_MSG;
    if (content == nullptr) {
        if (fileMsg) return ApiFail(id, kZorErrFileName, "zor_putmsg:msgcontent can't be NULL if FILE_MSG!");
        // Only a positive length is refused; a negative one with null content becomes 0 below.
        if (LengthWithoutContent(content, msg))
            return ApiFail(id, kZorErrArg, "zor_putmsg:msgcontent is NULL but MsgLen is %d!", msg.MsgLen);
        msg.MsgLen = 0;
    }
    // The sign is tested first, since a negative length cast to size_t would be huge. File names
    // must have their NUL exactly at MsgLen: "a b" passes with 3 and fails with 2 or 4, so content
    // must be readable one byte past MsgLen unless a NUL comes earlier.
    if (msg.MsgLen < 0 ||
        (fileMsg && strnlen(content, static_cast<size_t>(msg.MsgLen) + 1) != static_cast<size_t>(msg.MsgLen)))
        return ApiFail(id, kZorErrMsgLen, "zor_putmsg:MsgLen INVALID!");
    if (msg.MsgLen == 0) {
        if (fileMsg) return ApiFail(id, kZorErrMsgLen, "zor_putmsg:MsgLen can't be 0 if FILE_MSG!");
        // An empty body is not transformed, so it must not be marked as if it were.
        msg.CompressFlag = 0;
        msg.CryptFlag = 0;
    }
    // A priority out of range is replaced, not refused: 0 and 11 both become 4.
    if (msg.PriorNo < 1 || msg.PriorNo > 10) msg.PriorNo = kDefaultPriorNo;
    const System& sys = View().Krnl.Ctrl->Sys;
    // A negative Expiry passes. With TimeV 1000, 1000 is refused and 1001 accepted.
    if (msg.Expiry >= 0 && msg.Expiry <= sys.TimeV)
        return ApiFail(id, kZorErrExpiry, "zor_putmsg:Expiry can't be in [0,TIMEV]!");
    if (msg.MsgType != BUF_MSG && msg.MsgType != FILE_MSG)
        return ApiFail(id, kZorErrArg, "zor_putmsg:MsgType is error!");

    // The names are cut before the queue lookups below use them.
    TerminateNames(msg);
    std::memcpy(msg.VersionId, kZorVersionId, sizeof kZorVersionId);
    // With a 4 in either flag the caller's OrgMsgLen is kept, because MsgLen then need not be the
    // original length.
    if (msg.CompressFlag != 4 && msg.CryptFlag != 4) msg.OrgMsgLen = msg.MsgLen;
    std::memset(msg.SrcNode, 0, sizeof msg.SrcNode);
    std::memcpy(msg.SrcNode, sys.LocalNodeName, strnlen(sys.LocalNodeName, sizeof msg.SrcNode - 1));
    msg.CryptFlag = OnlyOneOrFour(msg.CryptFlag);
    msg.CompressFlag = OnlyOneOrFour(msg.CompressFlag);
    if (msg.RemoveFileFlag != 1) msg.RemoveFileFlag = 0;
    const bool localRcvQ = GetRcvQIndex(msg.QueName) >= 0;
    // A line that carries APISec encrypts by itself.
    if (msg.CryptFlag == 1 && !localRcvQ && CheckSndQApiSec(msg.QueName) != 0) msg.CryptFlag = 0;

    // Apart from M_NOWAIT the caller's value is not used: a timeout of 5 also becomes 120.
    // M_NOWAIT reads no answer, so it is refused for messages with a report type and inside a
    // transaction.
    if (timeout != M_NOWAIT) {
        timeout = kPutAnswerWait;
    } else if (msg.ReportType != 0 || id->transFlag == 1) {
        return ApiFail(id, kZorErrArg, "zor_putmsg:not support EVENT/TRANS msg if M_NOWAIT!");
    }
    // The caller's record may still carry the flag from an earlier put.
    msg.BigPktFlag = 0;
    MakeMsgId(&msg.MsgId, id->rgsLoc, kMsgIdLocal);
    // The kernel hands a local message over in its own memory.
    if (localRcvQ) {
        // Only the requests (1) are dropped; a 4 stays.
        if (msg.CompressFlag == 1) msg.CompressFlag = 0;
        if (msg.CryptFlag == 1) msg.CryptFlag = 0;
    }
    return 0;
}

}  // namespace

extern "C" int zor_putmsg(ZOR_ID* id, ZORMSG_INFO* info, char* content, int timeout) {
    if (id == nullptr) return -1;
    ApiTrace({4}, "zor_putmsg: timeout=%d", timeout);
    if (!ApiAttached()) return ApiFail(id, kZorErrNotAttached, "zor_putmsg:not conn!");
    if (CheckRgsLoc(id) != 0) return ApiFail(id, kZorErrNotLogin, "zor_putmsg: not login");
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_putmsg:pUsrMsg is NULL!");
    // The checks work on a copy, so a put that fails before CopyBack leaves the caller's record as
    // it was.
    ZORMSG_INFO msg = *info;
    if (PrepareInfo(id, msg, content, timeout) != 0) return -1;

    PutBody body;
    // An empty message skips the exit and the big packet step and is sent with a null body of
    // length 0.
    if (msg.MsgLen > 0) {
        const int prepared = msg.MsgType == FILE_MSG ? PrepareFileBody(id, msg, content, body)
                                                     : PrepareBufferBody(id, msg, content, body);
        if (prepared != 0) return -1;
        // The exit runs after compression and encryption, so it gets the transformed body; a
        // result of 0 or less stops the put.
        if (PutMsgExit(id, msg, body) <= 0) {
            body.DropTempFile();
            return -1;
        }
        if (NeedsBigPacket(msg, body.length)) {
            if (SpillToBigPacket(id, msg, body) != 0) return -1;
            StopPoint("put.spilled");
        }
    }
    APP_QUE que{};
    if (BuildRequestChain(id->rgsLoc, &msg, body.data, body.length, &que) != 0) {
        body.DropTempFile();
        return ApiFail(id, kZorErrBuffer, "zor_putmsg:WriteBuffer fail!");
    }
    // The record is updated before the request is written, so the caller sees the new MsgId and
    // lengths even when a later step fails.
    CopyBack(info, msg);
    StopPoint("put.built");

    const int qout = View().QOUT;
    // Answers left by an earlier call are removed before the write; draining afterwards could
    // swallow this request's own answer. A failed drain is only logged and the put goes on.
    if (timeout != M_NOWAIT &&
        DrainAnswers(id->rgsLoc, [&](const APP_QUE& left) {
            ErrHere(-1);
            WriteSysLog(
                "zor_putmsg: T_QueRead get something previously left, qaux=%d, timeout=%d, mtype=%d, "
                "rtype=%d, RgsLoc=%d,QueName=[%s], Command=%d, TxFlag=%d, timeout=%d, bufHead=%d, "
                "bufTail=%d, bufNum=%d.",
                View().QAUX, timeout, left.mtype, left.rtype, left.RgsLoc, left.QueName, left.Command,
                left.TxFlag, left.timeout, left.bufHead, left.bufTail, left.bufNum);
        }) != 0) {
        ErrHere(-1);
        WriteSysLog("zor_putmsg: read previous left msg fail.");
    }

    std::memcpy(que.QueName, msg.QueName, sizeof que.QueName);
    que.Command = AQCMD_PUT;
    que.TxFlag = InTransactionFlag(id);
    que.timeout = timeout;
    const std::string attrs = MsgInfoText(msg, timeout);
    if (WriteRequest(id->rgsLoc, que) != 0) {
        // Until the write succeeds the chain still belongs to this call, which must give it back.
        ReleaseRequestChain(que);
        body.DropTempFile();
        return ApiFail(id, kZorErrWriteQue, "zor_putmsg:write to qout fail, qout=%d,  VersionId=[%s]%s", qout,
                       msg.VersionId, attrs.c_str());
    }
    StopPoint("put.written");
    // Here 0 means only that the request was written, not that the message was stored. A temporary
    // file stays, because the request names it.
    if (timeout == M_NOWAIT) return 0;

    APP_QUE answer{};
    // Logs an answer that belongs to another request, with this request's QueryTime first and the
    // other's second.
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("zor_putmsg: rcver verified failed, %d=>%d, VersionId=[%s]%s", que.QueryTime,
                    old.QueryTime, msg.VersionId, attrs.c_str());
    };
    // why doubles as the failure mark: it stays null only when an answer was got. failure starts
    // with the read error code, which the ReadError case leaves unchanged.
    const char* why = nullptr;
    int failure = kZorErrReadQue;
    switch (AwaitAnswer(View().QAUX, que, kPutAnswerWait, stale, &answer)) {
        case AnswerWait::Got:
            break;
        case AnswerWait::KernelGone:
        case AnswerWait::BrokerGone:
            failure = kZorErrNotExist;
            why = "kernel is not running";
            break;
        case AnswerWait::TimedOut:
            failure = kZorErrTimeout;
            why = "read ans timeout";
            break;
        case AnswerWait::ReadError:
            why = "read ans error";
            break;
    }
    if (why != nullptr) {
        // Taken back, the message is definitely not stored; taken by the
        // kernel, it may be, and its file stays for the stored message (the
        // next start removes it when none was stored).
        if (Withdraw(que, nullptr, &answer) != Fate::Withdrawn)
            return ApiFail(id, kZorErrInDoubt, "zor_putmsg:%s, request taken: in doubt, qout=%d,  VersionId=[%s]%s",
                           why, qout, msg.VersionId, attrs.c_str());
        // With the request withdrawn, no stored message can need the file, and the caller can put
        // again without storing the message twice. The in-doubt error above gives no such
        // assurance.
        body.DropTempFile();
        return ApiFail(id, failure, "zor_putmsg:%s, request withdrawn, qout=%d,  VersionId=[%s]%s", why, qout,
                       msg.VersionId, attrs.c_str());
    }
    // An answer can still be a refusal. On success the temporary file is left for the stored
    // message; on an error it is removed below.
    const int error = PutAnswerError(answer.Command);
    if (error == 0) {
        ApiTrace({4}, "zor_putmsg ok!");
        return 0;
    }
    body.DropTempFile();
    return ApiFail(id, error, "zor_putmsg fail, qout=%d,  VersionId=[%s]%s", qout, msg.VersionId,
                   attrs.c_str());
}
