// Loading a message into a send slot and reading its blocks into the slot's
// packet buffer, straight behind the 276-byte head.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kernel/kernel_trace.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/snd_slot_report.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/sndq/sndq.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The failure end of a load: the slot goes back to the free list and the
// message ends as failed. An end that cannot be stored ends the priority's
// part of the turn, so that the message, still being sent, is loaded again
// at a later one rather than passed.
int LoadFailed(SndTurn& turn, const ReportCode& code) {
    ReportSndMsg(code, turn);
    // A null slot means SetTurnSlot found no row, so nothing is given back. The slot needs no
    // unlinking, since LoadMsgFromSndQ puts it on the priority's list last.
    if (turn.slot != nullptr) {
        SingleLinkAddToHead(SndMsgRow(turn.winIdx, 0), &turn.win->FreeMsgsLinkHandle, turn.slotIdx);
        turn.slot->CurStatus = 0;
    }
    turn.status = EndUnslotted(turn, kSndGivenUp) ? TurnStatus::MsgDone : TurnStatus::PriorDone;
    return -1;
}

std::int32_t UdTypeOf(char msgType) {
    switch (msgType) {
    case BUF_MSG: return kUdBuffer;
    case FILE_MSG: return kUdFile;
    default: return kUdEvent;
    }
}

// Block 0's head and MSG_PK, before the message's data is read.
void BuildBlock0(SndTurn& turn, int reload) {
    const SendQueueRecord& q = *turn.que;
    SndMsg& slot = *turn.slot;
    std::memset(turn.pkt.data(), 0, kMsgHeadLen);
    UD_HEAD head{};
    const char* self = View().Krnl.Ctrl->Sys.LocalNodeName;
    PutName(head.src, self);
    PutName(head.RealSnd, self);
    PutName(head.SndQName, q.QueSndName);
    PutName(head.dest, q.QueDestNode);
    PutName(head.RcvQName, q.QueRcvName);
    head.Pkt = MSGBLOCK;
    head.ClusterFlag = static_cast<std::uint8_t>(turn.win->DestIsCluster);
    head.BlkTimeout = static_cast<std::uint16_t>(q.QueSndBlkTimeout);
    head.PriorityIdx = static_cast<std::uint8_t>(turn.priorIdx);
    PutHead(turn.pkt, head);

    MSG_PK pk{};
    pk.MsgReqVerifyId = kMsgReqVerifyIdNone;
    // No block is in the buffer yet; ReadBlkFromSndQ replaces the -1 with the number of the block
    // it reads.
    pk.Seq = -1;
    pk.SndWinIdx = turn.winIdx;
    pk.SndMsgIdx = turn.slotIdx;
    pk.RcvMsgDesIdx = kNoLink;
    pk.RcvQIdx = kNoLink;
    pk.MsgSingleId = turn.des->MsgId;
    pk.SndBlkSize = MsgBlkSizeKb(q, *turn.des);
    // A first load drops any request pair left in the descriptor and GenerateMsgReqId draws a new
    // one later; a reload keeps it, so slot and packet carry the same pair as before.
    if (reload == 0) turn.des->MsgReqTime = turn.des->MsgReqId = -1;
    slot.MsgReqTime = pk.MsgReqTime = turn.des->MsgReqTime;
    slot.MsgReqId = pk.MsgReqId = turn.des->MsgReqId;
    PutHostRecord(turn.pkt, kMsgPkOffset, pk);
}

// What block 0 tells of the message: its kind, and the slot's copy of its
// ids and report request.
void TakeInfo(SndTurn& turn, int reload) {
    const ZORMSG_INFO info = HostRecordAt<ZORMSG_INFO>(turn.pkt, kBlock0InfoOffset);
    SndMsg& slot = *turn.slot;
    slot.CurStatus = reload != 0 ? kSndReloaded : kSndSending;
    slot.MsgId = info.MsgId;
    slot.CorrMsgId = info.CorrMsgId;
    slot.ReportType = info.ReportType;
    std::memcpy(slot.ReportQName, info.ReportQName, sizeof slot.ReportQName);
    slot.ReportQName[sizeof slot.ReportQName - 1] = '\0';
    UD_HEAD head = HeadOf(turn.pkt);
    // LoadMsgFromSndQ reads this type back from the packet to count the blocks, so TakeInfo must
    // run after block 0 is read and before the count.
    head.Type = static_cast<std::uint8_t>(UdTypeOf(info.MsgType));
    PutHead(turn.pkt, head);
}

MSG_PK PkOf(const SndTurn& turn) { return HostRecordAt<MSG_PK>(turn.pkt, kMsgPkOffset); }

}  // namespace

// Reading, seeking, counting and the packet's SndBlkSize all take the block size from here and
// must agree, or block numbers would point at the wrong data. AllocMemForSndWin makes room for the
// same larger size.
std::int32_t MsgBlkSizeKb(const SendQueueRecord& q, const MsgDes& des) {
    return des.udtype == kUdFile ? std::max(q.QueSndBlkSize, kFileBlkSizeKb) : q.QueSndBlkSize;
}

// Divides rounding up, with b as the bytes in a block. A file's information takes a block of its
// own: 2b + 1 bytes give 3b / b + 1 = 4 blocks, and an empty file gives 1. In other kinds it
// shares the space with the data, so a size of 2b less kZorMsgInfoSize fills exactly 2 blocks and
// one byte more makes 3. Bad sizes and a count beyond 32 bits give -1.
int ComputeBlkNumOfMsg(std::int32_t udtype, std::int32_t blkSizeKb, std::int64_t msgSize) {
    if (msgSize < 0 || blkSizeKb < 1) return -1;
    const std::int64_t b = std::int64_t{blkSizeKb} * kUnitDataSize;
    const std::int64_t blocks = udtype == kUdFile ? (msgSize + b - 1) / b + 1
                                                  : (msgSize + kZorMsgInfoSize + b - 1) / b;
    return blocks > INT32_MAX ? -1 : static_cast<int>(blocks);
}

// With reload 0 it picks the first waiting message itself; otherwise the caller has set
// turn.desIdx. A return of 0 does not mean that a message was loaded: turn.status is MsgGo if one
// was, and PriorDone if none waits or no slot is free.
int LoadMsgFromSndQ(SndTurn& turn, int reload) {
    if (reload == 0) {
        turn.desIdx = GetFirstWaitingMsg(turn.winIdx, turn.priorIdx);
        if (turn.desIdx < 0) {
            if (DbgHere())
                WriteDbgLog(4, kDbgSlot, "LoadMsgFromSndQ find no waiting msg, SndWinIdx = %d, PriorityIdx = %d.",
                            turn.winIdx, turn.priorIdx);
            turn.status = TurnStatus::PriorDone;
            return 0;
        }
    }
    turn.des = SndDesRow(turn.winIdx, turn.desIdx);
    // The descriptor is looked up before a slot is taken, so a missing row leaves no slot to
    // return.
    const int slotIdx = turn.des == nullptr ? -1 : TakeFreeSndSlot(turn.winIdx);
    if (slotIdx < 0) {
        if (DbgHere())
            WriteDbgLog(4, kDbgSlot, "LoadMsgFromSndQ find msg, but alloc sndmsg not suc, SndWinIdx = %d, "
                        "PriorityIdx = %d, MsgDesIdx = %d.", turn.winIdx, turn.priorIdx, turn.desIdx);
        turn.status = TurnStatus::PriorDone;
        return 0;
    }
    const int desIdx = turn.desIdx;
    // Must come before SetTurnSlot, which sets turn.desIdx and turn.des from this field; a value
    // from the slot's last use would load the wrong message.
    SndMsgRow(turn.winIdx, slotIdx)->MsgIndexInSndQ = desIdx;
    if (!SetTurnSlot(turn, slotIdx) || turn.pkt.size() < kBlock0DataOffset) {
        ErrHere(-1);
        WriteSysLog("LoadMsgFromSndQ : send slot %d of SndWinIdx = %d has no packet buffer", slotIdx, turn.winIdx);
        return LoadFailed(turn, kRptBeginSendingError);
    }
    if (reload == 0 ? BeginSending(turn.winIdx, turn.priorIdx, desIdx) != 0
                    : ResumeSending(turn.winIdx, desIdx) != 0) {
        ErrHere(-1);
        WriteSysLog("LoadMsgFromSndQ : %s error, SndWinIdx = %d, PriorityIdx = %d, MsgDesIdx = %d.",
                    reload == 0 ? "BeginSending" : "ResumeSending", turn.winIdx, turn.priorIdx, desIdx);
        return LoadFailed(turn, kRptBeginSendingError);
    }
    if (reload == 0) ReportSndMsg(kRptSendBegin, turn);

    MsgDes& des = *turn.des;
    SndMsg& slot = *turn.slot;
    des.SndWinIdx = turn.winIdx;
    des.SndMsgIdx = slotIdx;
    slot.PriorityIdx = turn.priorIdx;
    slot.SndWinIndex = turn.winIdx;
    // A reloaded message may have been sent in part before, so MoniSndMsg asks for a check of it.
    slot.NeedCheck = reload;
    slot.RemTimeToOut = -1;
    slot.SndSeq = slot.AckSeq = slot.ReadSeq = 0;
    BuildBlock0(turn, reload);

    if (ReadBlkFromSndQ(turn) != 0) {
        ErrHere(-1);
        WriteSysLog("LoadMsgFromSndQ : ReadBlkFromSndQ ERROR, SndWinIdx = %d, PriorityIdx = %d, MsgDesIdx = %d.",
                    turn.winIdx, turn.priorIdx, desIdx);
        return LoadFailed(turn, kRptReadBlkError);
    }
    TakeInfo(turn, reload);

    const int blocks = ComputeBlkNumOfMsg(HeadOf(turn.pkt).Type, MsgBlkSizeKb(*turn.que, des), des.MsgSize);
    if (blocks < 0) {
        ErrHere(-1);
        WriteSysLog("LoadMsgFromSndQ : ComputeBlkNumOfMsg error, SndWinIdx = %d, MsgDesIdx = %d, MsgSize = %" PRId64
                    ".", turn.winIdx, desIdx, static_cast<std::int64_t>(des.MsgSize));
        return LoadFailed(turn, kRptBlkNumError);
    }
    MSG_PK pk = PkOf(turn);
    pk.BlkNum = slot.BlkNum = des.BlkNum = blocks;
    PutHostRecord(turn.pkt, kMsgPkOffset, pk);
    slot.MsgReqVerifyId = kMsgReqVerifyIdNone;

    // Linked only when nothing can fail any more; from here on SearchInPriority finds the slot
    // among those in flight.
    DoubleLinkAddToTail(SndMsgRow(turn.winIdx, 0), &turn.prior->MsgsLinkHandle, slotIdx);
    turn.prior->HaveUnSentBlkFlag = 1;
    turn.prior->CurSndMsgIndex = slotIdx;
    turn.status = TurnStatus::MsgGo;
    return 0;
}

// Reads on from where the last read or SetReadLoc left the queue, so ReadSeq must name the block
// at that place. It moves only after a good read; a failed one leaves it and the packet's head as
// they were.
int ReadBlkFromSndQ(SndTurn& turn) {
    SndMsg& slot = *turn.slot;
    const auto room = turn.pkt.subspan(kMsgHeadLen);
    const int got = ReadMsgData(turn.winIdx, turn.desIdx, {reinterpret_cast<char*>(room.data()), room.size()},
                                MsgBlkSizeKb(*turn.que, *turn.des));
    // Zero bytes count as a failure too, so a block without data is never built.
    if (got <= 0) {
        ErrHere(-1);
        WriteSysLog("ReadBlkFromSndQ: ReadMsgData fail, Ret = %d, SndWinIdx = %d, MsgDesIdx = %d.", got,
                    turn.winIdx, turn.desIdx);
        turn.status = TurnStatus::ReadFailed;
        return -1;
    }
    UD_HEAD head = HeadOf(turn.pkt);
    head.PktLen = static_cast<std::int16_t>(kMsgHeadLen + got);
    PutHead(turn.pkt, head);
    MSG_PK pk = PkOf(turn);
    pk.Seq = slot.ReadSeq++;
    PutHostRecord(turn.pkt, kMsgPkOffset, pk);
    // Only block 0 carries the information record. It is filled in at each read, so a block 0 read
    // again gets its Expiry worked out afresh from the clock.
    if (pk.Seq == 0) {
        ZORMSG_INFO info = HostRecordAt<ZORMSG_INFO>(turn.pkt, kBlock0InfoOffset);
        // The receiver keeps its order per priority this names: a message
        // moved to another priority since it was stored goes under its row.
        info.Priority = static_cast<char>(turn.priorIdx);
        info.Expiry = LifeToPass(turn.des->Expire, turn.des->BegTime, static_cast<std::int32_t>(std::time(nullptr)));
        std::snprintf(info.MsgSize, sizeof info.MsgSize, "%" PRId64, static_cast<std::int64_t>(turn.des->MsgSize));
        PutHostRecord(turn.pkt, kBlock0InfoOffset, info);
    }
    turn.status = TurnStatus::BlockReady;
    return 0;
}

// Leaves block SndSeq in the packet buffer, in one of three ways. For SndSeq = 3: a packet already
// holding block 3 is used as it is; with ReadSeq 3 the queue stands at the block and it is simply
// read; with ReadSeq 5 the queue is first set back to block 3.
int GetNextBlkOfMsg(SndTurn& turn) {
    SndMsg& slot = *turn.slot;
    if (PkOf(turn).Seq == slot.SndSeq) {
        // Built but not sent before (the line was busy): nothing to read.
        if (DbgHere())
            WriteDbgLog(4, kDbgSlot, "GetNextBlkOfMsg: MySeq is right, SndWinIdx = %d, SndMsgIdx = %d, SndSeq = %d.",
                        turn.winIdx, turn.slotIdx, slot.SndSeq);
        turn.status = TurnStatus::BlockReady;
        return 0;
    }
    if (slot.ReadSeq != slot.SndSeq) {
        // The receiver asked for the blocks again from an earlier one. The
        // queue counts a file message's information unit as QueSndBlkSize
        // units ahead of its file's data.
        const std::int32_t blk = MsgBlkSizeKb(*turn.que, *turn.des);
        // If blk is 32 and QueSndBlkSize is 4, block 3 of a file message starts at unit 2 * 32 + 4
        // = 68. Block 0 starts at 0 for all kinds.
        const std::int64_t units = turn.des->udtype == kUdFile && slot.SndSeq > 0
                                       ? std::int64_t{slot.SndSeq - 1} * blk + turn.que->QueSndBlkSize
                                       : std::int64_t{slot.SndSeq} * blk;
        if (slot.SndSeq < 0 || SetReadLoc(turn.winIdx, turn.desIdx, units) != 0) {
            ErrHere(-1);
            WriteSysLog("GetNextBlkOfMsg : SetReadLoc ERROR, SndWinIdx = %d, SndMsgIdx = %d, SndSeq = %d.",
                        turn.winIdx, turn.slotIdx, slot.SndSeq);
            turn.status = TurnStatus::MsgDone;
            return -1;
        }
        // Set only once the queue has moved, as ReadBlkFromSndQ numbers the block by it.
        slot.ReadSeq = slot.SndSeq;
    }
    if (ReadBlkFromSndQ(turn) != 0) {
        ErrHere(-1);
        WriteSysLog("GetNextBlkOfMsg : ReadBlkFromSndQ fail, SndWinIdx = %d, SndMsgIdx = %d, SndSeq = %d.",
                    turn.winIdx, turn.slotIdx, slot.SndSeq);
        turn.status = TurnStatus::MsgDone;
        return -1;
    }
    return 0;
}

