// The receive history of a receive descriptor restored at kernel start: the
// history files and the queue files are written at different moments, so
// the restored message is taken as the truth and its history made to agree.
#include <cstring>

#include "kernel/link/link_proto.h"
#include "kernel/link/snd_slot.h"
#include "kernel/rcvhist/rcv_history.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/log.h"

namespace {

int FindOrTakeRecord(const MsgDes& des) {
    const int rows = RcvHistoryCount();
    for (int i = 0; i < rows; ++i) {
        RcvHistory& rec = *RcvHistoryRow(i);
        if (rec.Used == 0) {
            PutName(rec.SndNode, des.SrcNode);
            PutName(rec.SndQName, des.Rcv.SndQName);
            rec.Used = 1;
            for (RcvPriorityEntry& p : rec.RcvPriority) p.MsgReqTime = p.MsgReqId = 0;
            return i;
        }
        if (std::strncmp(rec.SndNode, des.SrcNode, sizeof rec.SndNode) == 0 &&
            std::strncmp(rec.SndQName, des.Rcv.SndQName, sizeof rec.SndQName) == 0)
            return i;
    }
    return -1;
}

int EntryOf(int rcvIdx, const ZORMSG_ID& id, std::int32_t status) {
    const int per = RcvMsgsPerHistory();
    for (int k = 0; k < per; ++k) {
        const RCV_MSG& e = *RcvMsgRow(rcvIdx, k);
        if (status >= 0 ? e.Status == status
                        : e.MsgSingleId.time == id.time && e.MsgSingleId.id == id.id &&
                              e.MsgSingleId.rgsLoc == id.rgsLoc)
            return k;
    }
    return -1;
}

}  // namespace

int UpdateRgsMsg(int rcvQIdx, int desIdx, int statusChanged, int /*fileComplete*/) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return -1;
    MsgDes& des = q.des[desIdx];
    // A message put on this node has no sender history.
    if (des.SrcNode[0] == '\0' || des.Rcv.SndQName[0] == '\0') return 0;
    const int rcvIdx = FindOrTakeRecord(des);
    if (rcvIdx < 0) {
        ErrHere(-1);
        WriteSysLog("UpdateRgsMsg: GetRcvIdx error");
        return -1;
    }
    des.Rcv.RcvIdx = rcvIdx;
    RcvHistory& rec = *RcvHistoryRow(rcvIdx);
    const int found = EntryOf(rcvIdx, des.MsgId, -1);
    bool changed = false;
    if (q.rec->ClusterQueueFlag == 0 || des.Status == kMsgReady) {
        if (des.prior >= 0 && des.prior < kPriorityRowsPerQueue) {
            RcvPriorityEntry& p = rec.RcvPriority[des.prior];
            if (MsgReq_Cmp(des.MsgReqTime, des.MsgReqId, p.MsgReqTime, p.MsgReqId) > 0) {
                p.MsgReqTime = des.MsgReqTime;
                p.MsgReqId = des.MsgReqId;
                changed = true;
            }
            if (statusChanged != 0 && p.Status == kRcvReceiving) {
                p.Status = kRcvReceived;
                changed = true;
            }
        }
        // A message the stop left complete but not yet recorded (stored as
        // being received, or ready when it came whole in one block) is
        // recorded now, at its sender's slot, unless a later message holds
        // that slot: a check must find it received, or it would be sent twice.
        if (des.Status == kMsgReady && found < 0) {
            RCV_MSG* e = RcvMsgRow(rcvIdx, des.SndMsgIdx);
            if (e != nullptr && (e->Status == kRcvNone || MsgReq_Cmp(des.MsgReqTime, des.MsgReqId, e->MsgReqTime,
                                                                     e->MsgReqId) > 0)) {
                NameMessage(*e, des, rcvIdx, kRcvReceived);
                if (WriteRcvMsg(rcvIdx, des.SndMsgIdx) != 0) return -1;
            }
        }
        if (des.Status == kMsgReceiving && found < 0) {
            const int k = EntryOf(rcvIdx, des.MsgId, kRcvNone);
            if (k < 0) {
                ErrHere(-1);
                WriteSysLog("UpdateRgsMsg: history msg max num is not enough.");
                return -1;
            }
            NameMessage(*RcvMsgRow(rcvIdx, k), des, rcvIdx, kRcvReceiving);
            des.SndMsgIdx = k;
            if (WriteRcvMsg(rcvIdx, k) != 0) return -1;
        }
    } else if (found >= 0) {
        RCV_MSG& e = *RcvMsgRow(rcvIdx, found);
        const std::int32_t owner = e.RcvIdx;
        std::memset(&e, 0, sizeof e);
        e.RcvIdx = owner;
        if (WriteRcvMsg(rcvIdx, found) != 0) return -1;
    }
    if (changed && WriteRcvNode(rcvIdx) != 0) {
        ErrHere(-1);
        WriteSysLog("UpdateRgsMsg: WriteRcvNode error");
        return -1;
    }
    return 0;
}
