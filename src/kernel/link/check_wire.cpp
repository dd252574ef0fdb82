// Host form <-> wire form of the check packet's head and entries.
#include "kernel/link/check_wire.h"

#include <cstring>

#include "kernel/records/byte_order.h"

// Copies the record whole, then writes each 32-bit word again in its wire order. The byte arrays
// ResetRcvStatusFlag and Pad294 have no order and travel by the copy alone.
void EncodeCheckHead(const CHECK_HEAD& head, std::span<std::uint8_t, kCheckHeadSize> out) {
    std::memcpy(out.data(), &head, sizeof head);
    StoreBE32s(out, offsetof(CHECK_HEAD, SndWinIdx), head.SndWinIdx);
    StoreBE32s(out, offsetof(CHECK_HEAD, CheckId), head.CheckId[0]);
    StoreBE32s(out, offsetof(CHECK_HEAD, CheckId) + 4, head.CheckId[1]);
    // Little-endian, unlike the words before it: a 1 is stored here as 01 00 00 00, but in
    // SndWinIdx as 00 00 00 01.
    StoreLE32s(out, offsetof(CHECK_HEAD, BroadcastFlag), head.BroadcastFlag);
    // Base p lies 16 + 4 * p bytes into the head, so base 3 is at 28, packet offset 256.
    // kCheckBaseNone (-100) travels as FF FF FF 9C.
    for (int p = 0; p < kPriorityRowsPerQueue; ++p)
        StoreBE32s(out, offsetof(CHECK_HEAD, CheckBase) + 4 * p, head.CheckBase[p]);
    StoreLE32s(out, offsetof(CHECK_HEAD, ClusMsgCheckerIdx), head.ClusMsgCheckerIdx);
    StoreLE32s(out, offsetof(CHECK_HEAD, ClusNodeCheckerIdx), head.ClusNodeCheckerIdx);
}

// Undoes EncodeCheckHead, loading each word from the wire bytes and not from the copy. A new word
// in CHECK_HEAD has to be added to both functions, or it would travel in the host's order.
CHECK_HEAD DecodeCheckHead(std::span<const std::uint8_t, kCheckHeadSize> in) {
    CHECK_HEAD head;
    std::memcpy(&head, in.data(), sizeof head);
    head.SndWinIdx = LoadBE32s(in, offsetof(CHECK_HEAD, SndWinIdx));
    head.CheckId[0] = LoadBE32s(in, offsetof(CHECK_HEAD, CheckId));
    head.CheckId[1] = LoadBE32s(in, offsetof(CHECK_HEAD, CheckId) + 4);
    head.BroadcastFlag = LoadLE32s(in, offsetof(CHECK_HEAD, BroadcastFlag));
    for (int p = 0; p < kPriorityRowsPerQueue; ++p)
        head.CheckBase[p] = LoadBE32s(in, offsetof(CHECK_HEAD, CheckBase) + 4 * p);
    head.ClusMsgCheckerIdx = LoadLE32s(in, offsetof(CHECK_HEAD, ClusMsgCheckerIdx));
    head.ClusNodeCheckerIdx = LoadLE32s(in, offsetof(CHECK_HEAD, ClusNodeCheckerIdx));
    return head;
}

void EncodeMsgCheck(const MSG_CHECK& entry, std::span<std::uint8_t, sizeof(MSG_CHECK)> out) {
    std::memcpy(out.data(), &entry, sizeof entry);
    StoreBE32s(out, offsetof(MSG_CHECK, PriorityIdx), entry.PriorityIdx);
    StoreBE32s(out, offsetof(MSG_CHECK, SndMsgIdx), entry.SndMsgIdx);
    StoreBE32s(out, offsetof(MSG_CHECK, MsgReqTime), entry.MsgReqTime);
    StoreBE32s(out, offsetof(MSG_CHECK, MsgReqId), entry.MsgReqId);
    // The id is stored in its three parts, each swapped by its own width; one swap over all 8
    // bytes would change their places.
    StoreBE32s(out, offsetof(MSG_CHECK, MsgSingleId), entry.MsgSingleId.time);
    StoreBE16(out, offsetof(MSG_CHECK, MsgSingleId) + 4, entry.MsgSingleId.id);
    StoreBE16(out, offsetof(MSG_CHECK, MsgSingleId) + 6, entry.MsgSingleId.rgsLoc);
    StoreBE32s(out, offsetof(MSG_CHECK, Result), entry.Result);
    StoreBE32s(out, offsetof(MSG_CHECK, RcvQIdx), entry.RcvQIdx);
    StoreBE32s(out, offsetof(MSG_CHECK, RcvMsgDesIdx), entry.RcvMsgDesIdx);
}

// Needs no initial copy, because the fields assigned cover all 36 bytes. Values are returned as
// they came, indexes included, so range checks are up to the caller.
MSG_CHECK DecodeMsgCheck(std::span<const std::uint8_t, sizeof(MSG_CHECK)> in) {
    MSG_CHECK entry;
    entry.PriorityIdx = LoadBE32s(in, offsetof(MSG_CHECK, PriorityIdx));
    entry.SndMsgIdx = LoadBE32s(in, offsetof(MSG_CHECK, SndMsgIdx));
    entry.MsgReqTime = LoadBE32s(in, offsetof(MSG_CHECK, MsgReqTime));
    entry.MsgReqId = LoadBE32s(in, offsetof(MSG_CHECK, MsgReqId));
    entry.MsgSingleId.time = LoadBE32s(in, offsetof(MSG_CHECK, MsgSingleId));
    entry.MsgSingleId.id = LoadBE16(in, offsetof(MSG_CHECK, MsgSingleId) + 4);
    entry.MsgSingleId.rgsLoc = LoadBE16(in, offsetof(MSG_CHECK, MsgSingleId) + 6);
    entry.Result = LoadBE32s(in, offsetof(MSG_CHECK, Result));
    entry.RcvQIdx = LoadBE32s(in, offsetof(MSG_CHECK, RcvQIdx));
    entry.RcvMsgDesIdx = LoadBE32s(in, offsetof(MSG_CHECK, RcvMsgDesIdx));
    return entry;
}
