// The identity a message is sent under: a MsgReq pair drawn from the node's
// two request counters, and a per-priority MsgReqVerifyId that the receiver
// expects to be consecutive.
#include <set>
#include <tuple>

#include "kernel/link/host_packet.h"
#include "kernel/link/snd_slot.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "node/log.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace {

// Writes the pair into the slot, its packet and its descriptor.
void PutMsgReq(SndTurn& turn, MsgReq req) {
    MSG_PK pk = HostRecordAt<MSG_PK>(turn.pkt, kMsgPkOffset);
    pk.MsgReqTime = turn.slot->MsgReqTime = turn.des->MsgReqTime = req.MsgReqTime;
    pk.MsgReqId = turn.slot->MsgReqId = turn.des->MsgReqId = req.MsgReqId;
    PutHostRecord(turn.pkt, kMsgPkOffset, pk);
}

// Messages whose "sending" status could not be stored, by window, descriptor
// and id: each is logged once however often its first block is tried again.
using UnstoredKey = std::tuple<int, int, std::int32_t, std::uint16_t, std::uint16_t>;
std::set<UnstoredKey>& Unstored() {
    static std::set<UnstoredKey> unstored;
    return unstored;
}

UnstoredKey UnstoredKeyOf(const SndTurn& turn) {
    const ZORMSG_ID& id = turn.des->MsgId;
    return {turn.winIdx, turn.desIdx, id.time, id.id, id.rgsLoc};
}

// True the first time the message's status cannot be stored.
bool FirstUnstored(const SndTurn& turn) {
    constexpr std::size_t kUnstoredLimit = 4096;  // stale keys of messages ended otherwise
    auto& unstored = Unstored();
    if (unstored.size() >= kUnstoredLimit) unstored.clear();
    return unstored.insert(UnstoredKeyOf(turn)).second;
}

}  // namespace

MsgReq NextMsgReq(MsgReq req) {
    if (req.MsgReqId < 0 || req.MsgReqId >= kMsgReqIdWrap - 1)
        return {static_cast<std::int32_t>(static_cast<std::uint32_t>(req.MsgReqTime) + 1), 0};
    return {req.MsgReqTime, req.MsgReqId + 1};
}

int GetNewMsgReqId(std::int32_t& time, std::int32_t& id) {
    KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return -1;
    System& sys = ctrl->Sys;
    // A counter read back from a damaged file may hold the id that is
    // never handed out.
    if (sys.MsgReqId < 0 || sys.MsgReqId >= kMsgReqIdWrap) {
        const MsgReq moved = NextMsgReq({sys.MsgReqTime, sys.MsgReqId});
        sys.MsgReqTime = moved.MsgReqTime;
        sys.MsgReqId = moved.MsgReqId;
    }
    time = sys.MsgReqTime;
    id = sys.MsgReqId;
    const MsgReq next = NextMsgReq({time, id});
    sys.MsgReqTime = next.MsgReqTime;
    sys.MsgReqId = next.MsgReqId;
    return 0;
}

std::int32_t NextMsgReqVerifyId(std::int32_t last) {
    return last < 0 || last + 1 >= kMsgReqVerifyIdWrap ? 0 : last + 1;
}

int MsgReq_Cmp(std::int32_t time1, std::int32_t id1, std::int32_t time2, std::int32_t id2) {
    // Signed differences, so that an order survives the counters' wrap.
    const auto diff = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    };
    std::int32_t d = diff(time1, time2);
    if (d == 0) d = diff(id1, id2);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

int GenerateMsgReqId(SndTurn& turn) {
    MsgReq req{};
    if (GetNewMsgReqId(req.MsgReqTime, req.MsgReqId) != 0) return -1;
    PutMsgReq(turn, req);
    MsgDes& des = *turn.des;
    SemHold lock(kSemSndQue);
    const int fd = turn.que->QueSaveMode == 1 ? QueDesFd(QueSide::Snd, turn.winIdx) : -1;
    if (!lock.HeldOrLog("GenerateMsgReqId") || SetStatus(fd, &des, turn.desIdx, kMsgSending) != 0) {
        // A full disk or a busy lock passes: the message keeps its slot and
        // its first block goes again after a block time-out, under a new pair.
        if (FirstUnstored(turn)) {
            ErrHere(-1);
            WriteSysLog("GenerateMsgReqId : SetStatus error, the message waits and is tried again, SndWinIdx = %d, "
                        "MsgDesIdx = %d.", turn.winIdx, turn.desIdx);
        }
        PutMsgReq(turn, {-1, -1});
        turn.slot->CurStatus = kSndReqDelayed;
        turn.slot->RemTimeToOut = turn.que->QueSndBlkTimeout;
        turn.status = TurnStatus::PriorDone;
        return -1;
    }
    Unstored().erase(UnstoredKeyOf(turn));
    // The window's pair moves only with a request that is kept.
    turn.win->MaxMsgReqTime = req.MsgReqTime;
    turn.win->MaxMsgReqId = req.MsgReqId;
    return 0;
}

int ClearCheckIdOfPriority(int winIdx, int priorIdx) {
    if (winIdx < 0 || priorIdx < 0) return -1;
    PriorityCtl* prior = PriorityCtlRow(winIdx, priorIdx);
    if (prior == nullptr) return -1;
    ForEachInFlight(winIdx, *prior, [](int, SndMsg& slot) {
        slot.MsgReqVerifyId = kMsgReqVerifyIdNone;
        return true;
    });
    return 0;
}
