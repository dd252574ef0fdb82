// Acknowledgements and check answers come from the peer and name the send
// window, the slot and the block they acknowledge (an entry of a check
// answer names the priority and the slot, and the block to resume at).
// Whatever a sequence of them holds, accepted or refused: every
// lookup stays inside the tables, a slot never counts more blocks
// acknowledged than sent, a routed window's count of unacknowledged blocks
// never goes below zero, and every slot stays on exactly one list.
//
// The input is a sequence of 16-byte records, one acknowledgement each:
// udtype selector, Pkt, AckCode (2), SndWinIdx (4), SndMsgIdx (4), Seq (4),
// message id selector, line state. A UD_CHECK record is a check answer
// (reached or not by the low bit of byte 3) whose single entry takes the
// priority from byte 2 and the Result from Seq; the high bit of Pkt makes its
// CheckId the window's, and the low bit of byte 15 puts the slots in flight
// into the check first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_node_env.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/check_round.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/link_wire.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_slot.h"
#include "node/config_records.h"
#include "node/msgdes.h"
#include "node/segments.h"

namespace {

constexpr int kSlots = 3;
constexpr int kLines = 3;

// One routed send window whose priority 0 has every slot in flight: slot 0
// sent all 3 of its blocks, slot 1 sent 2 of 5, slot 2 none of 1.
struct Tables {
    KrnlShmHead krnlHead{};
    std::vector<SIP> sips = std::vector<SIP>(kLines);
    MsgShmHead msgHead{};
    SND_Q sndQ{};
    SendQueueRecord queue{};
    PriorRecord prior[kPriorityRowsPerQueue]{};
    SND_WIN win{};
    PriorityCtl ctl[kPriorityRowsPerQueue]{};
    std::vector<SndMsg> slots = std::vector<SndMsg>(kSlots);
    std::vector<MsgDes> des = std::vector<MsgDes>(kSlots);

    Tables() {
        krnlHead.LineNum = kLines;
        msgHead.SndQueNum = 1;
        msgHead.SndMsgDesNum = kSlots;
        msgHead.SndMsgNum = kSlots;
        msgHead.PriorityNum = kPriorityRowsPerQueue;
        queue.PriorNum = 1;
        queue.QueRecordNum = kSlots;
        queue.QueSndBlkSize = 1;
        queue.QueSndBlkTimeout = 20;
        queue.QueSndBlkNum = 8;
        queue.QueSndMsgNum = kSlots;
        prior[0] = {1, 4};
        KrnlShmView& k = View().Krnl;
        k.Head = &krnlHead;
        k.SIP = reinterpret_cast<std::byte*>(sips.data());
        MsgShmView& m = View().Msg;
        m.Head = &msgHead;
        m.SndQ = &sndQ;
        m.SendQueue = &queue;
        m.Prior = prior;
        m.SndWin = reinterpret_cast<std::byte*>(&win);
        m.PriorityCtl = reinterpret_cast<std::byte*>(ctl);
        m.SndMsg = reinterpret_cast<std::byte*>(slots.data());
        m.SndMsgDes = des.data();
        AllocSndMem();
    }

    void Reset() {
        sips[1].stats = SIP_CONNECTED;
        win.DirectFlag = 0;
        win.SipIndex = 1;
        LinkHeadInit(&win.FreeMsgsLinkHandle, kSlots, sizeof(SndMsg), 0);
        ctl[0] = PriorityCtl{};
        LinkHeadInit(&ctl[0].MsgsLinkHandle, kSlots, sizeof(SndMsg), 0);
        const int sent[kSlots] = {3, 2, 0};
        const int blocks[kSlots] = {3, 5, 1};
        win.NumOfNotAck = 0;
        for (int s = 0; s < kSlots; ++s) {
            const std::int32_t buffer = slots[s].PktBuf;
            slots[s] = SndMsg{};
            slots[s].PktBuf = buffer;
            slots[s].MsgIndexInSndQ = s;
            slots[s].CurStatus = sent[s] == blocks[s] ? kSndAllSent : kSndSending;
            slots[s].SndSeq = sent[s];
            slots[s].BlkNum = blocks[s];
            des[s] = MsgDes{};
            des[s].MsgId = {1000 + s, static_cast<std::uint16_t>(s), 7};
            des[s].udtype = 5;
            DoubleLinkAddToTail(slots.data(), &ctl[0].MsgsLinkHandle, s);
            win.NumOfNotAck += sent[s];
        }
    }

    void Check() const {
        if (win.NumOfNotAck < 0) FuzzFail("NumOfNotAck below zero");
        int inFlight = 0;
        for (int s = ctl[0].MsgsLinkHandle.Head; s >= 0 && inFlight <= kSlots; s = slots[s].Next, ++inFlight) {
            if (slots[s].AckSeq < 0 || slots[s].AckSeq > slots[s].SndSeq) FuzzFail("more acknowledged than sent");
        }
        if (inFlight != ctl[0].MsgsLinkHandle.Num || inFlight + win.FreeMsgsLinkHandle.Num != kSlots)
            FuzzFail("a slot is lost or on two lists");
    }
};

constexpr std::uint8_t kTypes[] = {UD_BUFMSG, UD_FILEMSG, UD_EVENTMSG, UD_BEAT, UD_CHECK};
constexpr std::uint8_t kStates[] = {SIP_CONNECTED, SIP_SPECIAL_TEST, SIP_REGISTERING};

template <class T>
T Take(const std::uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    static Tables tables;
    tables.Reset();
    for (std::size_t at = 0; at + 16 <= size; at += 16) {
        const std::uint8_t* r = data + at;
        const std::uint8_t type = kTypes[r[0] % std::size(kTypes)];
        const int idOf = r[1] >> 4;
        const ZORMSG_ID id{1000 + idOf % 4, static_cast<std::uint16_t>(idOf % 4), 7};
        tables.sips[1].stats = kStates[(r[1] >> 2) % std::size(kStates)];
        MsgPktCtx ctx;
        ctx.sipIdx = 1;
        ctx.sip = &tables.sips[1];
        if (type == UD_CHECK) {
            std::vector<std::uint8_t> pkt(kCheckEntriesOffset + kCheckEntrySize, 0);
            ctx.head.Type = UD_CHECK;
            ctx.head.Pkt = CHKACK;
            ctx.head.PktLen = static_cast<std::int16_t>(pkt.size());
            ctx.head.AckCode = static_cast<std::int16_t>(r[3] % 2);
            PutHead(pkt, ctx.head);
            CHECK_HEAD chk{};
            chk.SndWinIdx = Take<std::int32_t>(r + 4) % 2;
            chk.CheckId[0] = (r[1] & 0x80) != 0 ? tables.win.CheckId[0] : Take<std::int32_t>(r + 8);
            chk.CheckId[1] = (r[1] & 0x80) != 0 ? tables.win.CheckId[1] : 0;
            for (std::int32_t& base : chk.CheckBase) base = kCheckBaseNone;
            PutHostRecord(std::span(pkt), kCheckHeadOffset, chk);
            MSG_CHECK entry{};
            entry.PriorityIdx = static_cast<std::int8_t>(r[2]);
            entry.SndMsgIdx = Take<std::int32_t>(r + 8) % 4;
            entry.MsgSingleId = id;
            entry.Result = Take<std::int32_t>(r + 12) % 12 - 7;
            PutHostRecord(std::span(pkt), kCheckEntriesOffset, entry);
            // Slots the check asked about, as the sender's check round leaves them.
            for (SndMsg& slot : tables.slots)
                if (slot.CurStatus != 0 && (r[15] & 1) != 0) {
                    slot.CurStatus = kSndChecking;
                    slot.CheckId[0] = tables.win.CheckId[0];
                    slot.CheckId[1] = tables.win.CheckId[1];
                }
            ctx.pkt = pkt;
            OnRcvMsgCheckAck(ctx);
        } else {
            std::vector<std::uint8_t> pkt(kMsgHeadLen, 0);
            ctx.head.Type = type;
            ctx.head.Pkt = r[1] % 4;
            ctx.head.AckCode = Take<std::int16_t>(r + 2);
            ctx.head.PktLen = kMsgHeadLen;
            PutHead(pkt, ctx.head);
            ctx.pk.SndWinIdx = Take<std::int32_t>(r + 4);
            ctx.pk.SndMsgIdx = Take<std::int32_t>(r + 8);
            ctx.pk.Seq = Take<std::int32_t>(r + 12) % 8;
            ctx.pk.MsgSingleId = id;
            PutHostRecord(std::span(pkt), kMsgPkOffset, ctx.pk);
            ctx.pkt = pkt;
            if (ctx.head.Pkt == MSGACK)
                OnRcvMsgDataAck(ctx);
            else
                TakeSndBlkAckPkt(1, pkt);
        }
        tables.Check();
    }
    return 0;
}
