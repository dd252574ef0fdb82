/*
 * Turns a packet between host and wire form inside its own buffer, record by record, and refuses
 * lengths that do not fit the type. Head and body are converted separately, and the body step
 * reads Type, Pkt and PktLen from a host-form head. So the head goes first towards the host and
 * last towards the wire. ParseWirePkt runs the whole inbound order: head, head check, body.
 * Nothing is kept between calls.
 */
#include "kernel/link/pkt_order.h"

#include <cstring>

#include "kernel/link/check_wire.h"
#include "kernel/records/byte_order.h"
#include "kernel/records/report_records.h"

namespace {

constexpr int kMinBlock0Len = static_cast<int>(kBlock0DataOffset);   // 584
// End of the two 32-bit words that block 0 of an event message holds from kBlock0EventOffset on.
constexpr std::size_t kEventWordsEnd = kBlock0EventOffset + 8;

bool IsMessageType(std::uint8_t type) {
    return type == UD_BUFMSG || type == UD_FILEMSG || type == UD_EVENTMSG;
}

// Gives the codecs their fixed-size view. It checks no bounds: the caller makes sure that offset +
// N lies within pkt.
template <std::size_t N>
std::span<std::uint8_t, N> At(std::span<std::uint8_t> pkt, std::size_t offset) {
    return pkt.subspan(offset).first<N>();
}

// Field must be a char array, as sizeof gives its length. A name that fills the field loses its
// last character: "ABCDEFGH" in 8 bytes becomes "ABCDEFG".
template <class Field>
void EndWithZero(Field& field) {
    field[sizeof field - 1] = '\0';
}

// HeadOf returns a copy, so the names change in the packet only through PutHead. ChkSum is not
// computed anew here; it was compared before this runs.
void TerminateHeadNames(std::span<std::uint8_t> pkt) {
    UD_HEAD head = HeadOf(pkt);
    EndWithZero(head.dest);
    EndWithZero(head.src);
    EndWithZero(head.SndQName);
    EndWithZero(head.RcvQName);
    EndWithZero(head.RealSnd);
    EndWithZero(head.RealRcv);
    EndWithZero(head.GateName);
    EndWithZero(head.ClusName);
    PutHead(pkt, head);
}

// Converts every field of the body, one way or the other.
template <bool ToWire>
void ConvertBody(std::span<std::uint8_t> pkt, const UD_HEAD& head) {
    // The cast needs a PktLen that is not negative, and the conversions need it to be within pkt;
    // callers see to both.
    const auto len = static_cast<std::size_t>(head.PktLen);
    // Converts one record of N bytes at offset, or leaves it alone when it would cross PktLen.
    // Both forms share the same bytes, so the host form passes through a local record and no field
    // is overwritten before it is read.
    const auto convert = [&]<class Rec, std::size_t N>(std::size_t offset, auto encode, auto decode) {
        if (offset + N > len) return;
        auto bytes = At<N>(pkt, offset);
        if constexpr (ToWire) {
            Rec rec;
            std::memcpy(&rec, bytes.data(), N);
            encode(rec, bytes);
        } else {
            const Rec rec = decode(std::span<const std::uint8_t, N>(bytes));
            std::memcpy(bytes.data(), &rec, N);
        }
    };
    switch (head.Type) {
    case UD_REG:
        convert.template operator()<REG, sizeof(REG)>(kRegOffset, EncodeReg, DecodeReg);
        break;
    case UD_SECSESSION:
        convert.template operator()<SecSessionBody, sizeof(SecSessionBody)>(kSecSessionOffset, EncodeSecSession,
                                                                            DecodeSecSession);
        break;
    case UD_CHECK:
        convert.template operator()<CHECK_HEAD, kCheckHeadSize>(kCheckHeadOffset, EncodeCheckHead, DecodeCheckHead);
        for (std::size_t at = kCheckEntriesOffset; at + kCheckEntrySize <= len; at += kCheckEntrySize)
            convert.template operator()<MSG_CHECK, sizeof(MSG_CHECK)>(at, EncodeMsgCheck, DecodeMsgCheck);
        break;
    case UD_BUFMSG:
    case UD_FILEMSG:
    case UD_EVENTMSG: {
        // Block 0 is known by the host form of its MSG_PK: read it before
        // converting towards the wire, after converting towards the host.
        if (len < kMsgHeadLen) return;
        MSG_PK pk;
        if constexpr (ToWire) std::memcpy(&pk, pkt.data() + kMsgPkOffset, sizeof pk);
        convert.template operator()<MSG_PK, kMsgPkSize>(kMsgPkOffset, EncodeMsgPk, DecodeMsgPk);
        if constexpr (!ToWire) std::memcpy(&pk, pkt.data() + kMsgPkOffset, sizeof pk);
        // Acknowledgements and later blocks end here: what follows their MSG_PK is plain data and
        // keeps its byte order.
        if (head.Pkt != MSGBLOCK || pk.Seq != 0) return;
        convert.template operator()<ZORMSG_INFO, kZorMsgInfoSize>(kBlock0InfoOffset, EncodeMsgInfo, DecodeMsgInfo);
        // Both event words are converted or neither: a packet that ends inside them stops here.
        if (head.Type != UD_EVENTMSG || len < kEventWordsEnd) return;
        for (std::size_t at = kBlock0EventOffset; at < kEventWordsEnd; at += 4) {
            if constexpr (ToWire) {
                std::int32_t word;
                std::memcpy(&word, pkt.data() + at, 4);
                StoreBE32s(pkt, at, word);
            } else {
                const std::int32_t word = LoadBE32s(pkt, at);
                std::memcpy(pkt.data() + at, &word, 4);
            }
        }
        // An event message has a second ZORMSG_INFO behind the words; convert skips it when the
        // packet ends too early.
        convert.template operator()<ZORMSG_INFO, kZorMsgInfoSize>(kBlock0EventMsgInfoOffset, EncodeMsgInfo,
                                                                  DecodeMsgInfo);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Copies without a size check, so pkt must hold a full head.
UD_HEAD HeadOf(std::span<const std::uint8_t> pkt) {
    UD_HEAD head;
    std::memcpy(&head, pkt.data(), sizeof head);
    return head;
}

void PutHead(std::span<std::uint8_t> pkt, const UD_HEAD& head) { std::memcpy(pkt.data(), &head, sizeof head); }

// HeadOf's copy is complete before the encoder overwrites the same bytes. Run it once for each
// packet, after PktBodyToWire: converting a head twice garbles it.
void PktHeadToWire(std::span<std::uint8_t> pkt) { EncodeUdHead(HeadOf(pkt), At<kUdHeadSize>(pkt, 0)); }

void PktHeadToHost(std::span<std::uint8_t> pkt) {
    PutHead(pkt, DecodeUdHead(std::span<const std::uint8_t, kUdHeadSize>(At<kUdHeadSize>(pkt, 0))));
}

// The checksum is taken over the host form, so PktHeadToHost comes first. The range test also
// makes later casts of PktLen to size_t sound: 228 and 10000 pass, 227 and 10001 do not.
bool PktHeadGood(const UD_HEAD& head) {
    return PktHeadChkSum(head) == head.ChkSum && head.PktLen >= kMinPktLen && head.PktLen <= kMaxPktLen;
}

// A check packet without entries is long enough, since its minimum ends where the entries start.
int MinPktLenOf(const UD_HEAD& head) {
    switch (head.Type) {
    case UD_REG: return kRegPktLen;
    case UD_CHECK: return kCheckEntriesOffset;
    case UD_SECSESSION: return kSecSessionDataOffset;
    case UD_BUFMSG:
    case UD_FILEMSG:
    case UD_EVENTMSG: return kMsgHeadLen;
    default: return kMinPktLen;
    }
}

// Call it while the head is still in host form, as zo_send does; it checks no lengths itself.
void PktBodyToWire(std::span<std::uint8_t> pkt) { ConvertBody<true>(pkt, HeadOf(pkt)); }

bool PktBodyToHost(std::span<std::uint8_t> pkt) {
    const UD_HEAD head = HeadOf(pkt);
    // The minimum is compared first, as signed numbers, so a negative PktLen is refused before the
    // cast.
    if (head.PktLen < MinPktLenOf(head) || static_cast<std::size_t>(head.PktLen) > pkt.size()) return false;
    // Seq is still in wire order here, hence LoadBE32; testing it before any conversion is what
    // leaves a refused packet unchanged. A block 0 of 583 bytes is refused and one of 584 passes,
    // while a later block needs only kMsgHeadLen.
    if (IsMessageType(head.Type) && head.Pkt == MSGBLOCK &&
        LoadBE32(pkt, kMsgPkOffset + offsetof(MSG_PK, Seq)) == 0 && head.PktLen < kMinBlock0Len)
        return false;
    ConvertBody<false>(pkt, head);
    TerminateHeadNames(pkt);
    if (head.Type == UD_REG) {
        REG reg;
        std::memcpy(&reg, pkt.data() + kRegOffset, sizeof reg);
        EndWithZero(reg.MyName);
        EndWithZero(reg.Alias);
        EndWithZero(reg.UpName);
        EndWithZero(reg.PassWD);
        std::memcpy(pkt.data() + kRegOffset, &reg, sizeof reg);
    } else if (head.Type == UD_SECSESSION) {
        SecSessionBody body;
        std::memcpy(&body, pkt.data() + kSecSessionOffset, sizeof body);
        EndWithZero(body.SndNode);
        EndWithZero(body.RcvNode);
        std::memcpy(pkt.data() + kSecSessionOffset, &body, sizeof body);
    }
    return true;
}

// The head is converted before it can be judged, so a packet refused after that point keeps a
// host-form head and must not be parsed again. Bytes beyond PktLen are cut off before the body
// step: of a 1000-byte buffer with PktLen 300, the last 700 stay untouched.
bool ParseWirePkt(std::span<std::uint8_t> pkt) {
    if (pkt.size() < kUdHeadSize) return false;
    PktHeadToHost(pkt);
    const UD_HEAD head = HeadOf(pkt);
    if (!PktHeadGood(head) || static_cast<std::size_t>(head.PktLen) > pkt.size()) return false;
    return PktBodyToHost(pkt.first(static_cast<std::size_t>(head.PktLen)));
}
