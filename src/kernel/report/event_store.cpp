// Storing an event message: ready in a receive queue, or waiting in a send
// queue to travel back to the node the reported message came from.
#include <cstring>
#include <ctime>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/expiry_deadlines.h"
#include "kernel/report/report.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace {

// A new event id: seconds now, a per-process counter, 0xFFFF.
ZORMSG_ID NewEventMsgId() {
    // The counter wraps from 65535 to 0, so the second in the id is what separates events across a
    // wrap.
    static std::uint16_t counter = 0;
    ZORMSG_ID id{};
    id.time = static_cast<std::int32_t>(std::time(nullptr));
    id.id = ++counter;
    id.rgsLoc = kEventMsgIdRgsLoc;
    return id;
}

// Builds the information stored ahead of the event. The names are copied with a measured precision
// because the source fields may lack a terminator.
ZORMSG_INFO EventMsgInfo(const char* queName, std::size_t queNameSize, int logFlag, std::size_t length) {
    ZORMSG_INFO info{};
    info.MsgType = EVENT_MSG;
    std::snprintf(info.MsgName, sizeof info.MsgName, "%s", kEventMsgName);
    std::snprintf(info.QueName, sizeof info.QueName, "%.*s", static_cast<int>(strnlen(queName, queNameSize)),
                  queName);
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl != nullptr)
        std::snprintf(info.SrcNode, sizeof info.SrcNode, "%.*s",
                      static_cast<int>(strnlen(ctrl->Sys.LocalNodeName, sizeof info.SrcNode - 1)),
                      ctrl->Sys.LocalNodeName);
    info.MsgLen = static_cast<std::int32_t>(length);
    // A negative life means no deadline: Track leaves such a message out of the expiry list.
    info.Expiry = -1;
    info.LogFlag = static_cast<char>(logFlag);
    info.MsgId = NewEventMsgId();
    return info;
}

// The descriptor words of a stored event.
void FillEventDes(MsgDes& des, const ZORMSG_INFO& info, std::span<const char> event, std::int32_t status) {
    des.udtype = kUdEvent;
    // The first character of the event's code decides its type; an event too short to contain one
    // is typed as '0'.
    const char first = event.size() > kEventFlagOffset ? event[kEventFlagOffset] : '0';
    des.EventType = EventTypeOfCode(std::string_view(&first, 1));
    des.MsgId = info.MsgId;
    // Links the event to the message it reports. A shorter event carries no complete message
    // information, so CorrMsgId is left as it was.
    if (event.size() >= kEventHeadSize) {
        ZORMSG_INFO reported;
        std::memcpy(&reported, event.data() + kEventMsgInfoOffset, sizeof reported);
        des.CorrMsgId = reported.MsgId;
    }
    CopyField(des.SrcNode, info.SrcNode);
    CopyField(des.MsgName, info.MsgName);
    CopyField(des.QueName, info.QueName);
    des.Expire = -1;
    des.TxId = -1;
    des.Log = info.LogFlag;
    des.MsgSize = info.MsgLen;
    des.Status = status;
}

// Rounds up the units needed for the information plus the event: a total of exactly one unit gives
// 1, and one byte more gives 2.
int Units(std::size_t length) { return static_cast<int>((length + kZorMsgInfoSize + kUnitDataSize - 1) / kUnitDataSize); }

}  // namespace

// Takes a descriptor, fills it, stores the bytes, and only then links it as ready, all under one
// lock. Once the descriptor is taken, every failure must leave through fail, or the descriptor
// would be lost to the free list.
int WriteEventToRcvQue(int rcvQIdx, std::span<const char> event) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    if (!lock.HeldOrLog("WriteEventToRcvQue") || !GetRcvQueue(rcvQIdx, q)) return -1;
    const ZORMSG_INFO info = EventMsgInfo(q.rec->QueRcvName, sizeof q.rec->QueRcvName, q.rec->QueSaveMode, event.size());
    const int units = Units(event.size());
    const int d = TakeFreeDes(q);
    if (d < 0) return -1;
    MsgDes& des = q.des[d];
    // Both values must be read before StampStore changes them. NoteRcvMsgStored compares them with
    // the stamp the kernel saw last to find out whether another process stored in between.
    const std::int32_t lastSec = q.q->LastStoreSec;
    const std::int32_t count = q.q->StoreCount;
    StampStore(q.q->LastStoreSec, q.q->StoreCount, des);
    FillEventDes(des, info, event, kMsgReady);
    // The event has no deadline, but its store must still be noted, or the next tick would take
    // the moved stamp for a foreign store and look over the whole queue. The call reads the
    // descriptor, so it follows the stamping and filling.
    NoteRcvMsgStored(rcvQIdx, d, lastSec, count);
    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, rcvQIdx) : -1;
    bool desWritten = false;
    // Gives back what was taken, units before the descriptor that holds their list. unitsTaken is
    // false where no units were taken, and desWritten tells FreeTakenDes whether a record reached
    // the descriptor file.
    auto fail = [&](bool unitsTaken) {
        if (unitsTaken) ReleaseUnits(q, d, dataFd);
        FreeTakenDes(desFd, &q.q->FreeMsgsLinkHandle, q.des, d, desWritten);
        return -1;
    };
    // Checked for disk and memory queues alike, so a store without enough units is refused before
    // any byte is written.
    if (LinkHeadGetNum(&q.q->FreeDataUnitsLinkHandle) < units) {
        ErrHere(2);
        WriteSysLog("no space in [%s] RcvDataUnit(Head)", q.rec->QueRcvName);
        return fail(false);
    }
    if (q.disk) {
        // The move may fail after some units were linked to the descriptor, so this failure
        // releases units as well.
        if (dataFd < 0 || desFd < 0 ||
            zcli_MoveDataToFile(dataFd, &des, &q.q->FreeDataUnitsLinkHandle, q.heads, &info, event.data(),
                                static_cast<int>(event.size())) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("WriteEventToRcvQue: MoveDataToFile error, filename=[%s].", q.q->DataFile);
            return fail(true);
        }
        // The descriptor is written after the data because its record includes the list of units
        // the data went into.
        if (WriteMsgToFile(desFd, &des, d) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("WriteEventToRcvQue: WriteMsgToFile error, filename=[%s].", q.q->MsgDesFile);
            return fail(true);
        }
        desWritten = true;
    } else {
        if (!TakeUnits(q, des, units)) {
            ErrHere(2);
            WriteSysLog("no space in [%s] RcvDataUnit(Head)", q.rec->QueRcvName);
            return fail(false);
        }
        // The information and the event as one run of bytes over the units.
        std::vector<char> bytes(kZorMsgInfoSize + event.size());
        std::memcpy(bytes.data(), &info, kZorMsgInfoSize);
        std::memcpy(bytes.data() + kZorMsgInfoSize, event.data(), event.size());
        std::size_t at = 0;
        // Fills the units in chain order and records each length: bytes worth two and a half units
        // give two full units and one half full.
        for (int u = des.UnitsLinkHandle.Head; u >= 0 && at < bytes.size(); u = q.units[u].Next) {
            const std::size_t piece = std::min<std::size_t>(kUnitDataSize, bytes.size() - at);
            std::memcpy(q.units[u].data, bytes.data() + at, piece);
            q.units[u].Len = static_cast<std::int32_t>(piece);
            at += piece;
        }
    }
    // The link call returns the index it was given on success. Until this point the message is on
    // no ready list, so a getter cannot find it half stored.
    if (DoubleLinkAddToTail(q.des, &q.q->ReadyMsgsLinkHandle, d) != d) {
        ErrHere(3);
        WriteSysLog("WriteEventToRcvQue: Move RcvQ[%d] Link error", rcvQIdx);
        return fail(true);
    }
    // The ready bookkeeping comes before the offer, because a waiting getter may take the message
    // at once. EventCounter can return null, in which case there is nothing to count.
    ReadyEntered(q, d);
    if (std::int32_t* counter = EventCounter(q, des.EventType)) ++*counter;
    OfferReadyMsg(q, d, "WriteEventToRcvQue: CheckMsgGetor");
    return 0;
}

// Stores the event for sending at priority 0, so a queue without priorities is refused. Unlike the
// receive side it notes nothing for expiry, since an event has no deadline.
int WriteEventToSndQue(int sndQIdx, std::span<const char> event) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    if (!lock.HeldOrLog("WriteEventToSndQue") || !GetSndQueue(sndQIdx, q) || q.prioCount < 1) return -1;
    const int d = SingleLinkRemoveHead(q.des, &q.q->FreeMsgLinkHead);
    if (d < 0) {
        ErrHere(2);
        WriteSysLog("no space in [%s] SndMsgDes", q.rec->QueSndName);
        return -1;
    }
    // Always persistent: it is written to the queue's files.
    const ZORMSG_INFO info = EventMsgInfo(q.rec->QueRcvName, sizeof q.rec->QueRcvName, 1, event.size());
    MsgDes& des = q.des[d];
    // Clears what the slot's last message left. The links and the file descriptor then need
    // explicit values, because 0 would be a valid index or descriptor.
    std::memset(&des, 0, sizeof des);
    des.Prev = des.Next = des.RcvMsgIdPrev = des.RcvMsgIdNext = kNoLink;
    des.FileFp = -1;
    StampStore(q.q->LastStoreSec, q.q->StoreCount, des);
    FillEventDes(des, info, event, kMsgWaiting);
    des.prior = 0;
    des.BlkNum = -1;
    des.Log = 1;
    // The unit list must be initialised before the first possible call of fail, which walks it to
    // return units to the free list.
    LinkHeadInit(&des.UnitsLinkHandle, q.unitCount, kDataFileUnitHeadSize, 0);
    const int dataFd = QueDataFd(QueSide::Snd, sndQIdx);
    const int desFd = QueDesFd(QueSide::Snd, sndQIdx);
    bool desWritten = false;
    // Units go back first, while the descriptor still holds their list; the descriptor itself
    // follows.
    auto fail = [&] {
        FreeMsgUnits(q.des, d, dataFd, q.heads, &q.q->FreeFileIdxLinkHead, nullptr, nullptr);
        FreeTakenDes(desFd, &q.q->FreeMsgLinkHead, q.des, d, desWritten);
        return -1;
    };
    if (dataFd < 0 || desFd < 0 ||
        zcli_MoveDataToFile(dataFd, &des, &q.q->FreeFileIdxLinkHead, q.heads, &info, event.data(),
                            static_cast<int>(event.size())) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("WriteEventToSndQue: MoveDataToFile error, filename=[%s].", q.q->DataFile);
        return fail();
    }
    if (WriteMsgToFile(desFd, &des, d) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("WriteEventToSndQue: WriteMsgToFile error, filename=[%s].", q.q->MsgDesFile);
        return fail();
    }
    desWritten = true;
    // The list has to match des.prior, which was set to 0 above.
    if (DoubleLinkAddToTail(q.des, &q.prio[0].WaitingMsgs, d) != d) {
        ErrHere(3);
        WriteSysLog("WriteEventToSndQue: Move SndQ[%d] Link error", sndQIdx);
        return fail();
    }
    // Only the step from empty to one message joins the work list; a queue with messages before
    // this one is not joined again.
    if (++q.q->MsgNum == 1) JoinSndWinWorkList(sndQIdx);
    return 0;
}
