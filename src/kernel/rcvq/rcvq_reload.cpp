// Receive queues at kernel start. A Disk queue's files are rebuilt and its
// messages go back on the lists their status names; a message being received
// resumes where its data ends, and one handed out and not taken is ready
// again. A Buff queue keeps nothing across a start, so stored descriptors in
// its files mean the files belong to another setting of the queue: the
// start is refused rather than the messages hidden.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/rcvq/rcvq_rebuild.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

QueueStore StoreOf(const RcvQueue& q) {
    QueueStore store;
    store.queName = q.rec->QueRcvName;
    store.desPath = q.q->MsgDesFile;
    store.dataPath = q.q->DataFile;
    store.des = q.des;
    store.desCount = q.desCount;
    store.freeDes = &q.q->FreeMsgsLinkHandle;
    store.heads = q.heads;
    store.unitCount = q.unitCount;
    store.freeHeads = &q.q->FreeDataUnitsLinkHandle;
    return store;
}

// The queue unit at a position of the message's unit list; kNoLink past it.
int32_t UnitAt(const RcvQueue& q, const MsgDes& des, int position) {
    std::vector<int> order;
    if (!MsgUnitList(q, des, order) || position < 0 || position >= static_cast<int>(order.size()))
        return kNoLink;
    return order[static_cast<size_t>(position)];
}

struct Restore {
    RcvQueue& q;
    int desFd;
    int dataFd;

    // Gives a message up: its file handle, its units, its descriptor.
    void Drop(int d) {
        MsgDes& des = q.des[d];
        CloseMsgFile(QueSide::Rcv, q.idx, d, des.FileFp);
        ReleaseUnits(q, d, dataFd);
        FreeDes(q, d, desFd);
    }

    // A received file: complete when its size is the message's, else the
    // receive resumes at the start of the block the file ends in. False when
    // the file cannot be opened or measured.
    bool ResumeFile(int d, bool& complete) {
        MsgDes& des = q.des[d];
        char path[kFilePathSize + kUnitDataSize];
        if (GetFNameInUnitData(q.idx, d, path, 1) != 0) return false;
        // Renamed at the end of its reception, its stored name not changed yet.
        const std::string named(path);
        if ((EndsWith(named, kRcvDiskSuffix) || EndsWith(named, kRcvBuffSuffix)) && !PathTaken(named) &&
            PathTaken(named.substr(0, named.size() - kRcvSuffixLen))) {
            complete = true;
            return true;
        }
        const int fd = Zor_open(path, O_RDWR);
        if (fd < 0) {
            ErrHere(kErrFileOpen);
            WriteSysLog("fopen [%s] err", path);
            return false;
        }
        const int64_t size = Zor_lseek64(fd, 0, SEEK_END);
        if (size < 0) {
            ErrHere(kErrFileSeek);
            WriteSysLog("ReLoadRcvQue: fseek [%s] to end error.", path);
            close(fd);
            return false;
        }
        complete = size == des.MsgSize || des.MsgSize == 0;
        if (complete) {
            close(fd);
            return true;
        }
        const int64_t block = static_cast<int64_t>(std::max(des.Rcv.SndBlkSize, 1)) * kUnitDataSize;
        des.Rcv.RcvSeq = static_cast<int32_t>(size / block + 1);
        if (Zor_lseek64(fd, size / block * block, SEEK_SET) < 0) {
            ErrHere(kErrFileSeek);
            WriteSysLog("ReLoadRcvQue: ftell [%s] error.", path);
            close(fd);
            return false;
        }
        des.FileFp = KeepMsgFile(QueSide::Rcv, q.idx, d, fd);
        return des.FileFp >= 0;
    }

    // The list the message joins by its status; null when none.
    LinkHead* ListOf(MsgDes& des) {
        switch (des.Status) {
            case kMsgReceiving: return &q.q->RcvMsgsLinkHandle;
            case kMsgReady: return &q.q->ReadyMsgsLinkHandle;
            case kMsgTxGet:
            case kMsgTxPut: {
                Trans_Info_Tbl* row = des.TxId >= 0 ? TransRow(des.TxId) : nullptr;
                if (row == nullptr) return nullptr;
                row->flag = 1;  // ended by the transaction recovery
                if (des.Status == kMsgTxGet) {
                    const int e = ClaimTransGet(*row, q.idx, q.desCount);
                    return e < 0 ? nullptr : &row->Get[e].RcvMsgLinkHead;
                }
                const int e = ClaimTransPut(*row, q.idx, kTransRcvQue, q.desCount);
                return e < 0 ? nullptr : &row->Put[e].SndMsgLinkHead;
            }
            default: return nullptr;
        }
    }

    // Puts one rebuilt message back into the queue; false when it was dropped.
    bool One(int d, int restored) {
        MsgDes& des = q.des[d];
        des.Rcv.InAckMsgsLink = 0;
        des.Rcv.WriteUnitIndex = UnitAt(q, des, restored);
        des.Rcv.WriteOffset = 0;
        des.FileFp = -1;
        bool complete = true;
        if (des.udtype == kUdFile) {
            if (!ResumeFile(d, complete)) return false;
        } else {
            complete = restored >= des.UnitsLinkHandle.Num;
            if (!complete) des.Rcv.RcvSeq = des.Rcv.SndBlkSize > 0 ? restored / des.Rcv.SndBlkSize : 0;
        }
        // Handed out and never taken: its reader's login ended with the
        // node, so it is ready again, in its place.
        const bool returned = des.Status == kMsgHandedOut;
        if (returned) {
            des.Status = kMsgReady;
            des.TxId = -1;
            des.ReaderPid = 0;
            des.TxGetTime = 0;
        }
        const int32_t before = des.Status;
        if (des.TxId < 0 && !complete && des.Status == kMsgReady) des.Status = kMsgReceiving;
        if (des.TxId < 0 && complete && des.Status == kMsgReceiving) des.Status = kMsgReady;
        const bool changed = des.Status != before;
        // A complete file ends its reception as the end of receiving does.
        if (des.udtype == kUdFile && complete && des.Status != kMsgReceiving && FinishReceivedFile(q.idx, d) != 0)
            return false;

        if (const auto update = GetRcvqHooks().UpdateRgsMsg;
            update != nullptr && update(q.idx, d, changed ? 1 : 0, complete ? 1 : 0) != 0) {
            ErrHere(-1);
            WriteSysLog("ReLoadRcvQue: UpdateRgsMsg error.");
            return false;
        }
        if (q.rec->ClusterQueueFlag != 0 && des.Status != kMsgReady) {
            if (DbgHere()) WriteDbgLog(1, kDbgReload, "ReLoadRcvQue: cluster que left un ready msg.");
            RemoveReceivedFile(d);
            return false;
        }
        LinkHead* list = ListOf(des);
        if (list == nullptr || DoubleLinkAddToTail(q.des, list, d) != d) {
            ErrHere(3);
            WriteSysLog("ReLoadRcvQue: [%s] msg [%s] fits no list, Status = %d, TxId = %d; dropped.",
                        q.rec->QueRcvName, des.MsgName, des.Status, des.TxId);
            return false;
        }
        if ((changed || returned) && WriteMsgToFile(desFd, &des, d) != 0) {
            DoubleLinkRemoveByIndex(q.des, list, d);
            return false;
        }
        if (des.udtype == kUdEvent)
            if (int32_t* counter = EventCounter(q, des.EventType)) ++*counter;
        Log(des, restored);
        if (des.Status == kMsgReady) ApCheck(q.idx, d);
        return true;
    }

    // A cluster queue keeps only ready messages; the file of one it drops
    // goes too (a received file, inside the node's directory for them).
    void RemoveReceivedFile(int d) {
        MsgDes& des = q.des[d];
        CloseMsgFile(QueSide::Rcv, q.idx, d, des.FileFp);
        char path[kFilePathSize + kUnitDataSize];
        if (des.udtype == kUdFile && GetFNameInUnitData(q.idx, d, path, 1) == 0) unlink(path);
    }

    void Log(const MsgDes& des, int restored) const {
        LogHere('I', 0);
        WriteSysLog("ReLoadRcvQue restore msg suc, udtype = %d, AllUnitNum = %d, RestoreUnitNum = %d, "
                    "MsgTime = %d, MsgId = %d, MsgRgsLoc = %d, MsgReqTime = %d, MsgReqId = %d, MsgName = [%s], "
                    "Status = %d, TxId = %d, AckCode = %d, InAckMsgsLink = %d, SipIdx = %d, SrcNode = [%s], "
                    "SndQName = [%s], SndBlkSize = %d, WriteUnitIndex = %d, WriteOffset = %d, RcvSeq = %d, "
                    "MsgId = <%d,%d,%d>.",
                    des.udtype, des.UnitsLinkHandle.Num, restored, des.MsgId.time, des.MsgId.id,
                    des.MsgId.rgsLoc, des.MsgReqTime, des.MsgReqId, des.MsgName, des.Status, des.TxId,
                    des.Rcv.AckCode, des.Rcv.InAckMsgsLink, des.Rcv.SipIdx, des.SrcNode, des.QueName,
                    des.Rcv.SndBlkSize, des.Rcv.WriteUnitIndex, des.Rcv.WriteOffset, des.Rcv.RcvSeq,
                    des.MsgId.time, des.MsgId.id, des.MsgId.rgsLoc);
    }
};

}  // namespace

int ReLoadRcvQue(int rcvQIdx) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("ReLoadRcvQue")) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return -1;
    const QueueStore store = StoreOf(q);
    if (!q.disk) {
        if (StoredMessages(store.desPath) == 0) return 0;
        ErrHere(-1);
        WriteSysLog("unmatched LogFlag in [%s]", store.desPath.c_str());
        return -1;
    }
    std::vector<int> restored;
    if (const int rebuilt = RebuildQueue(store, true, restored); rebuilt != 0) return rebuilt < 0 ? -1 : 0;
    CloseQueFiles(QueSide::Rcv, rcvQIdx);
    Restore restore{q, QueDesFd(QueSide::Rcv, rcvQIdx), QueDataFd(QueSide::Rcv, rcvQIdx)};
    if (restore.desFd < 0 || restore.dataFd < 0) return -1;
    for (int d = 0; d < q.desCount; ++d)
        if (q.des[d].Status != kMsgFree && !restore.One(d, restored[static_cast<size_t>(d)])) restore.Drop(d);
    ContinueStoreStamps(q.des, q.desCount, q.q->LastStoreSec, q.q->StoreCount);
    ReadyListRewritten(q);
    return 0;
}
