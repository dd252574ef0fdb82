// Storing an application's PUT into a send queue.
#include <cstring>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/expiry_deadlines.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/lent_vector.h"
#include "node/log.h"

namespace {

// Expects a descriptor that is already zeroed and unlinked, so it sets only the remaining fields.
void FillDes(MsgDes& des, const ZORMSG_INFO& info, SndQueue& q, int prior, bool inTx, int slot) {
    des.udtype = info.MsgType == FILE_MSG ? kUdFile : kUdBuffer;
    des.EventType = -1;
    StampStore(q.q->LastStoreSec, q.q->StoreCount, des);
    CopyInfoWords(des, info);
    des.CompressFlag = info.CompressFlag;
    des.CryptFlag = info.CryptFlag;
    des.Log = q.rec->QueSaveMode;
    // MsgLen is used only for buffer messages; a file message is marked with size -1 instead.
    des.MsgSize = info.MsgType == FILE_MSG ? -1 : info.MsgLen;
    des.prior = prior;
    CopyField(des.QueName, info.QueName);
    des.BlkNum = -1;
    // TxId and Status must agree with the list the descriptor is linked into at the end of
    // SndMsgToSndQue. A put from slot 7 inside a transaction gets TxId 7 and kMsgTxPut; outside
    // one it gets -1 and kMsgWaiting.
    des.TxId = inTx ? slot : -1;
    des.Status = inTx ? kMsgTxPut : kMsgWaiting;
}

}  // namespace

// Checks the request before taking anything, then takes a descriptor, attaches or files the data,
// and links the message last. Returns 0 when stored, -1 for a bad request or a file or link error,
// -2 without enough data units, -3 without a descriptor and -4 without room in the transaction.
int SndMsgToSndQue(int sndQIdx, APP_QUE* request, ZORMSG_INFO* info) {
    SemHold lock(kSemSndQue);
    if (!lock.HeldOrLog("SndMsgToSndQue")) return -1;
    SndQueue q;
    if (request == nullptr || info == nullptr || !GetSndQueue(sndQIdx, q)) return -1;
    // Set before info is copied into the first unit, so the stored copy carries the queue's save
    // mode too.
    info->LogFlag = static_cast<char>(q.rec->QueSaveMode);
    const int prior = info->Priority;
    // The priority later indexes q.prio, so it must be in range before anything is taken.
    if (!q.ValidPrior(prior)) {
        ErrHere(3);
        WriteSysLog("invalid Priority[%d]>=[%d],SndQ[%s]", prior, q.prioCount, q.rec->QueSndName);
        return -1;
    }
    const bool inTx = request->TxFlag == kTxFlagInTx;
    Trans_Info_Tbl* tx = inTx ? TransRow(request->RgsLoc) : nullptr;
    LinkHead chain{};
    LentVector<int> lentUnits;
    std::vector<int>& chainUnits = *lentUnits;
    if ((inTx && tx == nullptr) || !SndBufChain(*request, chain, chainUnits)) {
        ErrHere(3);
        WriteSysLog("SndMsgToSndQue: bad request, slot=%d head=%d num=%d", request->RgsLoc,
                    request->bufHead, request->bufNum);
        return -1;
    }

    // From here on a failure must leave through fail below, or the descriptor is lost to the free
    // list.
    const int d = SingleLinkRemoveHead(q.des, &q.q->FreeMsgLinkHead);
    if (d < 0) {
        ErrHere(2);
        WriteSysLog("no space in [%s] SndMsgDes", q.rec->QueSndName);
        return -3;
    }
    MsgDes& des = q.des[d];
    std::memset(&des, 0, sizeof des);
    // Zero is a valid descriptor index, so the zeroed links must be set to "none" explicitly.
    des.Prev = des.Next = des.RcvMsgIdPrev = des.RcvMsgIdNext = kNoLink;
    des.FileFp = -1;
    FillDes(des, *info, q, prior, inTx, request->RgsLoc);
    NoteSndMsgStored(sndQIdx, d, des);
    // The information travels in the chain's first unit.
    std::memmove(View().Api.SndBuf[chainUnits.front()].data, info, kZorMsgInfoSize);

    const int dataFd = q.disk ? QueDataFd(QueSide::Snd, sndQIdx) : -1;
    const int desFd = q.disk ? QueDesFd(QueSide::Snd, sndQIdx) : -1;
    bool desWritten = false;
    // Everything taken goes back, whatever the files allow.
    auto fail = [&](int code) {
        if (q.disk) {
            des.Log = 1;
            FreeMsgUnits(q.des, d, dataFd, q.heads, &q.q->FreeFileIdxLinkHead, nullptr, nullptr);
        }
        // A Buff message's units are still the caller's chain.
        LinkHeadInit(&des.UnitsLinkHandle, 0, kDataUnitSize, kDataUnitLinkOffset);
        // desWritten is captured by reference: a link failure after the descriptor write passes
        // true, an earlier failure passes false.
        FreeTakenDes(desFd, &q.q->FreeMsgLinkHead, q.des, d, desWritten);
        return code;
    };

    if (!q.disk) {
        des.UnitsLinkHandle = chain;  // the application's units are the message's
    } else {
        const int n = static_cast<int>(chainUnits.size());
        // Counted before any unit is taken: 5 units against 4 free ones fail here with the data
        // file untouched.
        if (n > LinkHeadGetNum(&q.q->FreeFileIdxLinkHead)) {
            ErrHere(2);
            WriteSysLog("no space in [%s] SndDataUnit", q.rec->QueSndName);
            return fail(-2);
        }
        if (dataFd < 0 || desFd < 0) return fail(-1);
        LinkHeadInit(&des.UnitsLinkHandle, q.unitCount, kDataFileUnitHeadSize, 0);
        if (MoveUnitsToFile(dataFd, &des, chainUnits, &q.q->FreeFileIdxLinkHead, q.heads, View().Api.SndBuf) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("SndMsgToSndQue: MoveDataToFile error, filename=[%s].", q.q->DataFile);
            return fail(-1);
        }
        // Written after the data, so a failed data write leaves no descriptor record behind.
        if (WriteMsgToFile(desFd, &des, d) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("SndMsgToSndQue: WriteMsgToFile error, filename=[%s].", q.q->MsgDesFile);
            return fail(-1);
        }
        desWritten = true;
    }

    if (inTx) {
        // A put in a transaction hangs on the transaction's own list; it joins no waiting list and
        // does not raise MsgNum here.
        const int e = ClaimTransPut(*tx, sndQIdx, kTransSndQue, q.desCount);
        if (e < 0 || DoubleLinkAddToTail(q.des, &tx->Put[e].SndMsgLinkHead, d) != d) {
            ErrHere(2);
            WriteSysLog("no space in Snd Trans_Info_Tbl[%d].", request->RgsLoc);
            return fail(-4);
        }
    } else {
        if (DoubleLinkAddToTail(q.des, &q.prio[prior].WaitingMsgs, d) != d) {
            ErrHere(3);
            WriteSysLog("Move SndQ[%d] Link error", sndQIdx);
            return fail(-1);
        }
        // Only the step from 0 to 1 puts the queue on the work list; going from 1 to 2 does not
        // add it again.
        if (++q.q->MsgNum == 1) JoinSndWinWorkList(sndQIdx);
    }
    // The data now lives in the file, so the application's chain can go. It is released only once
    // the message is linked, which leaves the chain with the caller on every failure. A failed
    // release is logged but still returns 0, because the message is already queued.
    if (q.disk && ReleaseSndBufChain(*request) != 0) {
        ErrHere(3);
        WriteSysLog("SndMsgToSndQue: SndBuf chain not released, head=%d", request->bufHead);
    }
    return 0;
}
