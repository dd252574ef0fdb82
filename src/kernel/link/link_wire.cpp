// Host form <-> wire form of the node link's records.
//
// Each record is copied whole first, so that text, byte and reserved fields
// pass unchanged; the integer fields are then rewritten at their offsets in
// the wire's byte order.
#include "kernel/link/link_wire.h"

#include <cstring>

#include "kernel/records/byte_order.h"

namespace {

// N comes from the span's fixed extent, so a record and a buffer of different sizes fail to
// compile.
template <class Record, std::size_t N>
void CopyOut(const Record& rec, std::span<std::uint8_t, N> out) {
    static_assert(sizeof(Record) == N);
    std::memcpy(out.data(), &rec, N);
}

// Record appears only in the return type, so the caller has to name it. Copying bytes instead of
// casting the pointer lets a record start at any address in a packet buffer.
template <class Record, std::size_t N>
Record CopyIn(std::span<const std::uint8_t, N> in) {
    static_assert(sizeof(Record) == N);
    Record rec;
    std::memcpy(&rec, in.data(), N);
    return rec;
}

// Writes the id as three separate integers over 8 bytes. For MsgSingleId, at offset 12 of MSG_PK,
// time takes bytes 12..15, id 16..17 and rgsLoc 18..19.
void StoreMsgId(std::span<std::uint8_t> out, std::size_t at, const ZORMSG_ID& id) {
    StoreBE32s(out, at, id.time);
    StoreBE16(out, at + 4, id.id);
    StoreBE16(out, at + 6, id.rgsLoc);
}

// Mirrors StoreMsgId; the values are listed in the member order of ZORMSG_ID, which the braces
// depend on.
ZORMSG_ID LoadMsgId(std::span<const std::uint8_t> in, std::size_t at) {
    return ZORMSG_ID{LoadBE32s(in, at), LoadBE16(in, at + 4), LoadBE16(in, at + 6)};
}

}  // namespace

// CopyOut has to run first, as it overwrites the whole span. RcvHistNum needs no store because its
// two bytes are already big-endian in the host form. ChkSum is written as the caller left it, not
// computed here.
void EncodeUdHead(const UD_HEAD& head, std::span<std::uint8_t, kUdHeadSize> out) {
    CopyOut(head, out);
    // A PktLen of 228 (0x00E4) goes out as the bytes 00 E4.
    StoreBE16s(out, offsetof(UD_HEAD, PktLen), head.PktLen);
    StoreBE32(out, offsetof(UD_HEAD, Reserved128), head.Reserved128);
    StoreBE16s(out, offsetof(UD_HEAD, AckCode), head.AckCode);
    StoreBE16(out, offsetof(UD_HEAD, BlkTimeout), head.BlkTimeout);
    StoreBE16s(out, offsetof(UD_HEAD, ChkSum), head.ChkSum);
}

// Converts only: PktLen and ChkSum are returned as received, and comparing or bounding them is
// left to the caller.
UD_HEAD DecodeUdHead(std::span<const std::uint8_t, kUdHeadSize> in) {
    // Until the loads below replace them, the integers in this copy are still in wire order: on a
    // little-endian host 00 E4 would read as -7168 instead of 228.
    UD_HEAD head = CopyIn<UD_HEAD>(in);
    head.PktLen = LoadBE16s(in, offsetof(UD_HEAD, PktLen));
    head.Reserved128 = LoadBE32(in, offsetof(UD_HEAD, Reserved128));
    head.AckCode = LoadBE16s(in, offsetof(UD_HEAD, AckCode));
    head.BlkTimeout = LoadBE16(in, offsetof(UD_HEAD, BlkTimeout));
    head.ChkSum = LoadBE16s(in, offsetof(UD_HEAD, ChkSum));
    return head;
}

// Offsets count from the start of REG, not of the packet: Beattimev is stored at 2, which is
// packet offset 230, so out has to begin at kRegOffset.
void EncodeReg(const REG& reg, std::span<std::uint8_t, sizeof(REG)> out) {
    CopyOut(reg, out);
    StoreBE16(out, offsetof(REG, Beattimev), reg.Beattimev);
    StoreBE16(out, offsetof(REG, Deadtimev), reg.Deadtimev);
    StoreBE16(out, offsetof(REG, MaxUnitNum), reg.MaxUnitNum);
    StoreBE16(out, offsetof(REG, MaxSndBlockNum), reg.MaxSndBlockNum);
    StoreBE16(out, offsetof(REG, MaxRcvBlockNum), reg.MaxRcvBlockNum);
    StoreBE32(out, offsetof(REG, SystemSndBufSize), reg.SystemSndBufSize);
    StoreBE32(out, offsetof(REG, SystemRcvBufSize), reg.SystemRcvBufSize);
}

// The name, alias and password fields arrive exactly as sent, so a reader should bound them by
// their field size and not count on a terminating zero.
REG DecodeReg(std::span<const std::uint8_t, sizeof(REG)> in) {
    REG reg = CopyIn<REG>(in);
    reg.Beattimev = LoadBE16(in, offsetof(REG, Beattimev));
    reg.Deadtimev = LoadBE16(in, offsetof(REG, Deadtimev));
    reg.MaxUnitNum = LoadBE16(in, offsetof(REG, MaxUnitNum));
    reg.MaxSndBlockNum = LoadBE16(in, offsetof(REG, MaxSndBlockNum));
    reg.MaxRcvBlockNum = LoadBE16(in, offsetof(REG, MaxRcvBlockNum));
    reg.SystemSndBufSize = LoadBE32(in, offsetof(REG, SystemSndBufSize));
    reg.SystemRcvBufSize = LoadBE32(in, offsetof(REG, SystemRcvBufSize));
    return reg;
}

// The signed stores keep the "none yet" marks: an RcvQIdx of -2 leaves as FF FF FF FE.
void EncodeMsgPk(const MSG_PK& pk, std::span<std::uint8_t, kMsgPkSize> out) {
    CopyOut(pk, out);
    StoreBE32s(out, offsetof(MSG_PK, MsgReqVerifyId), pk.MsgReqVerifyId);
    StoreBE32s(out, offsetof(MSG_PK, MsgReqTime), pk.MsgReqTime);
    StoreBE32s(out, offsetof(MSG_PK, MsgReqId), pk.MsgReqId);
    StoreMsgId(out, offsetof(MSG_PK, MsgSingleId), pk.MsgSingleId);
    StoreBE32s(out, offsetof(MSG_PK, Seq), pk.Seq);
    StoreBE32s(out, offsetof(MSG_PK, SndBlkSize), pk.SndBlkSize);
    StoreBE32s(out, offsetof(MSG_PK, BlkNum), pk.BlkNum);
    StoreBE32s(out, offsetof(MSG_PK, SndWinIdx), pk.SndWinIdx);
    StoreBE32s(out, offsetof(MSG_PK, SndMsgIdx), pk.SndMsgIdx);
    StoreBE32s(out, offsetof(MSG_PK, RcvMsgDesIdx), pk.RcvMsgDesIdx);
    StoreBE32s(out, offsetof(MSG_PK, RcvQIdx), pk.RcvQIdx);
}

// Signed loads turn FF FF FF FE back into -2, so comparisons with the negative marks work on the
// decoded record.
MSG_PK DecodeMsgPk(std::span<const std::uint8_t, kMsgPkSize> in) {
    MSG_PK pk = CopyIn<MSG_PK>(in);
    pk.MsgReqVerifyId = LoadBE32s(in, offsetof(MSG_PK, MsgReqVerifyId));
    pk.MsgReqTime = LoadBE32s(in, offsetof(MSG_PK, MsgReqTime));
    pk.MsgReqId = LoadBE32s(in, offsetof(MSG_PK, MsgReqId));
    pk.MsgSingleId = LoadMsgId(in, offsetof(MSG_PK, MsgSingleId));
    pk.Seq = LoadBE32s(in, offsetof(MSG_PK, Seq));
    pk.SndBlkSize = LoadBE32s(in, offsetof(MSG_PK, SndBlkSize));
    pk.BlkNum = LoadBE32s(in, offsetof(MSG_PK, BlkNum));
    pk.SndWinIdx = LoadBE32s(in, offsetof(MSG_PK, SndWinIdx));
    pk.SndMsgIdx = LoadBE32s(in, offsetof(MSG_PK, SndMsgIdx));
    pk.RcvMsgDesIdx = LoadBE32s(in, offsetof(MSG_PK, RcvMsgDesIdx));
    pk.RcvQIdx = LoadBE32s(in, offsetof(MSG_PK, RcvQIdx));
    return pk;
}

// Covers the 60 bytes of the body only; exit data from packet offset 288 on are not touched.
void EncodeSecSession(const SecSessionBody& body, std::span<std::uint8_t, sizeof(SecSessionBody)> out) {
    CopyOut(body, out);
    StoreBE32(out, offsetof(SecSessionBody, Round), body.Round);
    StoreBE32(out, offsetof(SecSessionBody, ExitStatus), body.ExitStatus);
    StoreBE32(out, offsetof(SecSessionBody, Phase), body.Phase);
    StoreBE32(out, offsetof(SecSessionBody, SecBits), body.SecBits);
}

// Reads all four integers in every round, including SecBits, whose meaning depends on Round.
SecSessionBody DecodeSecSession(std::span<const std::uint8_t, sizeof(SecSessionBody)> in) {
    SecSessionBody body = CopyIn<SecSessionBody>(in);
    body.Round = LoadBE32(in, offsetof(SecSessionBody, Round));
    body.ExitStatus = LoadBE32(in, offsetof(SecSessionBody, ExitStatus));
    body.Phase = LoadBE32(in, offsetof(SecSessionBody, Phase));
    body.SecBits = LoadBE32(in, offsetof(SecSessionBody, SecBits));
    return body;
}

// An integer field added to ZORMSG_INFO needs a store here and a load in DecodeMsgInfo; without
// them it would travel in host order through the plain copy.
void EncodeMsgInfo(const ZORMSG_INFO& info, std::span<std::uint8_t, kZorMsgInfoSize> out) {
    CopyOut(info, out);
    StoreBE32s(out, offsetof(ZORMSG_INFO, Expiry), info.Expiry);
    StoreBE32s(out, offsetof(ZORMSG_INFO, MsgLen), info.MsgLen);
    StoreBE32s(out, offsetof(ZORMSG_INFO, ReportType), info.ReportType);
    StoreMsgId(out, offsetof(ZORMSG_INFO, CorrMsgId), info.CorrMsgId);
    StoreBE32s(out, offsetof(ZORMSG_INFO, OrgMsgLen), info.OrgMsgLen);
    StoreMsgId(out, offsetof(ZORMSG_INFO, MsgId), info.MsgId);
}

// Has to convert the same fields as EncodeMsgInfo, or a record would not survive the round trip.
ZORMSG_INFO DecodeMsgInfo(std::span<const std::uint8_t, kZorMsgInfoSize> in) {
    ZORMSG_INFO info = CopyIn<ZORMSG_INFO>(in);
    info.Expiry = LoadBE32s(in, offsetof(ZORMSG_INFO, Expiry));
    info.MsgLen = LoadBE32s(in, offsetof(ZORMSG_INFO, MsgLen));
    info.ReportType = LoadBE32s(in, offsetof(ZORMSG_INFO, ReportType));
    info.CorrMsgId = LoadMsgId(in, offsetof(ZORMSG_INFO, CorrMsgId));
    info.OrgMsgLen = LoadBE32s(in, offsetof(ZORMSG_INFO, OrgMsgLen));
    info.MsgId = LoadMsgId(in, offsetof(ZORMSG_INFO, MsgId));
    return info;
}

// The largest possible sum is 226 * 255 = 57630, which fits in 16 bits, so the cut to 16 bits
// loses nothing. Sums above 32767 come back negative, for example 40000 as -25536; compare the
// result with ChkSum as int16, not with a wider unsigned sum.
std::int16_t PktHeadChkSum(const UD_HEAD& head) {
    std::uint8_t bytes[kUdHeadSize];
    std::memcpy(bytes, &head, sizeof bytes);
    std::uint32_t sum = 0;
    // Stops before ChkSum itself, so the result can be stored into the head or compared with it
    // without clearing the field first.
    for (std::size_t i = 0; i < kChkSumSpan; ++i) sum += bytes[i];
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(sum));
}
