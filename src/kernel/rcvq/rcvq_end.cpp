// Ending a receive-queue message: made ready when it was received
// completely, or removed (expired, deleted, failed, transaction ends).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kernel/records/rcvhist_records.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/env.h"
#include "node/log.h"

namespace {

// The received file of a message, as its stored name gives it.
bool ReceivedFile(int rcvQIdx, int desIdx, std::string& path) {
    char buffer[kMaxFilePath + 64];
    if (GetFNameInUnitData(rcvQIdx, desIdx, buffer, 1) != 0) return false;
    path = buffer;
    return true;
}

}  // namespace

int FinishReceivedFile(int rcvQIdx, int desIdx) {
    std::string path;
    if (!ReceivedFile(rcvQIdx, desIdx, path)) {
        ErrHere(3);
        WriteSysLog("GetFNameInUnitData in RcvQ[%d] error", rcvQIdx);
        return -1;
    }
    if (!EndsWith(path, kRcvDiskSuffix) && !EndsWith(path, kRcvBuffSuffix)) return 0;
    const std::string final = path.substr(0, path.size() - kRcvSuffixLen);
    // A stop between the rename and the name's change left the file renamed.
    const bool renamed = !PathTaken(path) && PathTaken(final);
    if (!renamed && MoveFileNoReplace(path, final) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("EndRcving: rename [%s] to [%s] error", path.c_str(), final.c_str());
        return -1;
    }
    if (RmvPfOfFNameInRcvQ(rcvQIdx, desIdx) != 0) {
        // The stored name keeps naming the file.
        if (!renamed) MoveFileNoReplace(final, path);
        ErrHere(3);
        WriteSysLog("RmvPfOfFNameInRcvQ[%d] error", rcvQIdx);
        return -1;
    }
    return 0;
}

namespace {

// A message received completely: ready, and its file under its final name.
// stored: its descriptor is on disk as ready already.
int MakeReady(RcvQueue& q, int d, int desFd, int result, bool stored) {
    MsgDes& des = q.des[d];
    if (des.Status != kMsgReceiving) {
        ErrHere(3);
        WriteSysLog("EndRcving: RcvQ[%d] MsgDes[%d] is not being received, Status = %d", q.idx, d, des.Status);
        return -1;
    }
    if (MoveListNode(q.des, d, &q.q->RcvMsgsLinkHandle, &q.q->ReadyMsgsLinkHandle) != 0) {
        ErrHere(3);
        WriteSysLog("Move RcvQ[%d] Link error", q.idx);
        return -1;
    }
    if (stored) {
        des.Status = kMsgReady;
        des.ChkSum = MsgDesChkSum(&des);
    } else if (SetStatus(desFd, &des, d, kMsgReady) != 0) {
        MoveListNode(q.des, d, &q.q->ReadyMsgsLinkHandle, &q.q->RcvMsgsLinkHandle);
        ErrHere(-1);  // the write's own code stands: no room stays recoverable
        WriteSysLog("SetStatus[%d][%d] error", q.idx, d);
        return -1;
    }
    ReadyEntered(q, d);
    if (des.udtype == kUdFile) {
        CloseMsgFile(QueSide::Rcv, q.idx, d, des.FileFp);
        if (FinishReceivedFile(q.idx, d) != 0) return -1;
    }
    ApCheck(q.idx, d);
    return result;
}

// Where a descriptor stood: its list and the descriptor ahead of it.
struct ListPlace {
    LinkHead* list = nullptr;
    int prev = kNoLink;
};

// Takes the descriptor off the list that holds it; its place, or no list
// (logged).
ListPlace Unlist(RcvQueue& q, int d, int entryIdx, int how) {
    MsgDes& des = q.des[d];
    LinkHead* list = nullptr;
    if (how == kEndTxPutRollback || how == kEndTxGetCommit || how == kEndTxGetKeepFile || how == kEndTxDelCommit) {
        Trans_Info_Tbl* row = TransRow(des.TxId);
        const int entries = how == kEndTxPutRollback ? kTransPutEntries : kTransGetEntries;
        if (row != nullptr && entryIdx >= 0 && entryIdx < entries)
            list = how == kEndTxPutRollback ? &row->Put[entryIdx].SndMsgLinkHead
                                            : &row->Get[entryIdx].RcvMsgLinkHead;
    } else if (des.Status == kMsgReceiving) {
        list = &q.q->RcvMsgsLinkHandle;
    } else if (des.Status == kMsgReady) {
        list = &q.q->ReadyMsgsLinkHandle;
    }
    const int prev = des.Prev;
    if (list == nullptr || list->Limit > q.desCount || DoubleLinkRemoveByIndex(q.des, list, d) != d) {
        ErrHere(3);
        WriteSysLog("EndRcving: RcvQ[%d] MsgDes[%d] not on its list, Status = %d, TxId = %d, entry = %d",
                    q.idx, d, des.Status, des.TxId, entryIdx);
        return {};
    }
    return {list, prev};
}

}  // namespace

int EndRcving(int rcvQIdx, int desIdx, int entryIdx, int how, int /*inMemory*/) {
    // Every process writes through its own queue-file handles (rcvq_files.h),
    // so the broker's in-memory mode needs nothing different here.
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("EndRcving")) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return -1;
    MsgDes& des = q.des[desIdx];
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, rcvQIdx) : -1;
    if (q.disk && desFd < 0) return -1;

    int result = 0;
    const RcvqHooks& hooks = GetRcvqHooks();
    const bool ready = how == kEndReady || how == kEndReadyStored;
    if ((ready || how == kEndDrop) && des.Status == kMsgReceiving && hooks.RgsMsgEnd) {
        const int status = ready ? kRcvReceived : kRcvFailed;
        if (hooks.RgsMsgEnd(rcvQIdx, &des, status) != 0) {
            ErrHere(-1);
            WriteSysLog("EndRcving: RgsMsgId error, Status = %d.", status);
            result = -1;
        }
    }
    if (des.Rcv.InAckMsgsLink != 0 && hooks.LeaveOwedAcks) hooks.LeaveOwedAcks(rcvQIdx, desIdx);
    if (ready) return MakeReady(q, desIdx, desFd, result, how == kEndReadyStored);

    const int32_t status = des.Status;
    const int32_t eventType = des.EventType;
    const ListPlace place = Unlist(q, desIdx, entryIdx, how);
    if (place.list == nullptr) return -1;
    const bool wasReady = place.list == &q.q->ReadyMsgsLinkHandle;
    if (wasReady) ReadyLeft(q, desIdx);

    const bool fileMsg = des.udtype == kUdFile;
    const bool removeFile = (fileMsg && (how < 0 || how == kEndTxDelCommit)) ||
                            (des.BigPktFlag == 1 && how >= 1 && how != kEndTxGetKeepFile) ||
                            (fileMsg && how == kEndTxPutRollback && Env().SndFilesDir != Env().RcvFilesDir);
    std::string path;
    const bool named = removeFile && ReceivedFile(rcvQIdx, desIdx, path);
    CloseMsgFile(QueSide::Rcv, rcvQIdx, desIdx, des.FileFp);
    // The file goes before the descriptor: a file left by a stop would take
    // the name from a later message of the same name.
    if (named && unlink(path.c_str()) != 0 && errno != ENOENT) {
        ErrHere(kErrFileWrite);
        WriteSysLog("EndRcving: remove [%s] error", path.c_str());
    }
    // Then the stored descriptor, before the units: a restart finds the
    // message whole or gone, never damaged. The units keep their bytes, as
    // whoever takes them next writes them whole before a descriptor names
    // them.
    if (FreeDes(q, desIdx, desFd) != 0) {
        // Back where it stood, so that the message is as it was, to be ended
        // again later.
        InsertDesAfter({q.des, static_cast<std::size_t>(q.desCount)}, *place.list, place.prev, desIdx);
        if (wasReady) ReadyEntered(q, desIdx);
        ErrHere(kErrFileWrite);
        WriteSysLog("EndRcving: RcvQ[%d] MsgDes[%d] still stored; its units are kept.", rcvQIdx, desIdx);
        return -1;
    }
    // A ready message that left unread no longer counts for its trigger
    // program, nor an event message for its event type.
    if (wasReady && ProgramMsgTaken(q) != 0) result = -1;
    if (status == kMsgReceiving || status == kMsgReady)
        if (int32_t* counter = EventCounter(q, eventType); counter && *counter > 0) --*counter;
    if (ReturnFreedMsgUnits(q, desIdx) != 0) result = -1;
    return result;
}
