// The node link's packets: the 228-byte head UD_HEAD, the packet types, and
// the bodies that the registration, message blocks and the security exchange
// carry.
//
// The structs are the host form the kernel works on. On the wire every 16-
// and 32-bit integer is big-endian; the Encode/Decode pairs below are the only
// way between the two forms, so nothing depends on the host's byte order.
// Names and texts are fixed byte fields, NUL-terminated inside the field and
// zero behind the NUL when the kernel builds a packet (packets are built from
// an all-zero buffer). Check packets are in check_wire.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "node/api_records.h"
#include "node/config_records.h"
#include "node/layout.h"

// ---------------------------------------------------------------------------
// Packet types (udtype) and sub-types (Pkt).

inline constexpr std::uint8_t UD_BEAT = 1;
inline constexpr std::uint8_t UD_REG = 2;
inline constexpr std::uint8_t UD_ACCEPT = 3;
inline constexpr std::uint8_t UD_REJ = 4;          // reason in AckCode
inline constexpr std::uint8_t UD_BUFMSG = 5;
inline constexpr std::uint8_t UD_FILEMSG = 6;
inline constexpr std::uint8_t UD_CHECK = 9;
inline constexpr std::uint8_t UD_BEATREQ = 10;
inline constexpr std::uint8_t UD_EVENTMSG = 11;
inline constexpr std::uint8_t UD_SECSESSION = 13;
inline constexpr std::uint8_t UD_DISPATCH = 14;    // reason in Pkt

// Pkt of message packets (5, 6, 11) and of UD_CHECK.
inline constexpr std::uint8_t MSGBLOCK = 0;
inline constexpr std::uint8_t MSGACK = 1;
inline constexpr std::uint8_t CHKREQ = 2;
inline constexpr std::uint8_t CHKACK = 3;

// Pkt of UD_DISPATCH: a cluster node refused a request, or takes them again.
inline constexpr std::uint8_t kDispatchPause = 4;
inline constexpr std::uint8_t kDispatchResume = 5;

// AckCode of UD_REJ: why a registration was refused. Only kRejStatus lets the
// down node try again.
inline constexpr std::int16_t kRejUpNameWrong = -1;
inline constexpr std::int16_t kRejNotConfigured = -2;
inline constexpr std::int16_t kRejPassword = -3;
inline constexpr std::int16_t kRejStatus = -4;
inline constexpr std::int16_t kRejNameConflict = -5;
inline constexpr std::int16_t kRejDisabled = -9;

// ---------------------------------------------------------------------------
// Sizes and positions within a packet.

inline constexpr std::size_t kUdHeadSize = 228;
inline constexpr std::int32_t kMinPktLen = 228;
inline constexpr std::int32_t kMaxPktLen = kLineBufSize;    // 10000
// Small-packet mode pads every shorter packet to this many bytes.
inline constexpr std::int32_t kSmallPktLen = 1461;
inline constexpr std::int32_t kRegPktLen = 320;
inline constexpr std::size_t kMsgPkOffset = 228;
inline constexpr std::size_t kMsgPkSize = 48;
// Head and MSG_PK: an acknowledgement is exactly this long, and block data
// start here (block 0: the message's ZORMSG_INFO, then data).
inline constexpr std::int32_t kMsgHeadLen = 276;
inline constexpr std::size_t kBlock0InfoOffset = 276;
inline constexpr std::size_t kBlock0DataOffset = 584;
inline constexpr std::size_t kSecSessionOffset = 228;
inline constexpr std::int32_t kSecSessionDataOffset = 288;
inline constexpr std::int32_t kSecSessionMaxData = kMaxPktLen - kSecSessionDataOffset;   // 9712
// The checksum covers the head bytes before ChkSum.
inline constexpr std::size_t kChkSumSpan = 226;

// ---------------------------------------------------------------------------
// UD_HEAD, 228 bytes at offset 0 of every packet.

struct UD_HEAD {
    std::uint8_t Type;                 // +0   udtype
    std::uint8_t Pkt;                  // +1   sub-type
    std::int16_t PktLen;               // +2   whole packet, 228..10000
    char dest[kNodeNameSize];          // +4   destination node
    char src[kNodeNameSize];           // +25  node that sent it on this line
    char SndQName[kQueueNameSize];     // +46
    char RcvQName[kQueueNameSize];     // +87
    std::uint32_t Reserved128;         // +128 forwarded unchanged
    std::uint8_t RcvHistNum[2];        // +132 UD_REG, UD_ACCEPT: the sender's RcvHistoryMsgNum,
                                       //      big-endian, 0 unknown; reserved in other packets
    std::int16_t AckCode;              // +134 result of an acknowledgement, reject reason
    std::uint16_t BlkTimeout;          // +136 sending queue's QueSndBlkTimeout, seconds
    std::uint8_t ClusterFlag;          // +138
    std::uint8_t DisptributeFlag;      // +139 set by the gateway that dispatched it
    std::uint8_t PriorityIdx;          // +140
    char RealSnd[kNodeNameSize];       // +141 node where the message started
    char RealRcv[kNodeNameSize];       // +162 real receiver of a cluster message
    char GateName[kNodeNameSize];      // +183
    char ClusName[kNodeNameSize];      // +204
    std::uint8_t Reserved225;          // +225
    std::int16_t ChkSum;               // +226 low 16 bits of the sum of bytes 0..225
};
static_assert(sizeof(UD_HEAD) == kUdHeadSize);
static_assert(offsetof(UD_HEAD, Type) == 0 && offsetof(UD_HEAD, Pkt) == 1 &&
              offsetof(UD_HEAD, PktLen) == 2 && offsetof(UD_HEAD, dest) == 4 &&
              offsetof(UD_HEAD, src) == 25 && offsetof(UD_HEAD, SndQName) == 46 &&
              offsetof(UD_HEAD, RcvQName) == 87 && offsetof(UD_HEAD, Reserved128) == 128 &&
              offsetof(UD_HEAD, RcvHistNum) == 132 && offsetof(UD_HEAD, AckCode) == 134 &&
              offsetof(UD_HEAD, BlkTimeout) == 136 && offsetof(UD_HEAD, ClusterFlag) == 138 &&
              offsetof(UD_HEAD, DisptributeFlag) == 139 &&
              offsetof(UD_HEAD, PriorityIdx) == 140 && offsetof(UD_HEAD, RealSnd) == 141 &&
              offsetof(UD_HEAD, RealRcv) == 162 && offsetof(UD_HEAD, GateName) == 183 &&
              offsetof(UD_HEAD, ClusName) == 204 && offsetof(UD_HEAD, Reserved225) == 225 &&
              offsetof(UD_HEAD, ChkSum) == 226);

// ---------------------------------------------------------------------------
// REG, the body of UD_REG (packet offsets 228..319).

struct REG {
    std::uint8_t Reserved;                    // +228
    char LineType;                            // +229 sender's line type code
    std::uint16_t Beattimev;                  // +230
    std::uint16_t Deadtimev;                  // +232
    std::uint16_t MaxUnitNum;                 // +234
    std::uint16_t MaxSndBlockNum;             // +236
    std::uint16_t MaxRcvBlockNum;             // +238
    std::uint32_t SystemSndBufSize;           // +240
    std::uint32_t SystemRcvBufSize;           // +244
    char MyName[kNodeNameSize];               // +248 sender's LocalNodeName
    char Alias[kAliasSize];                   // +269
    char UpName[kNodeNameSize];               // +282 the up node as the sender configured it
    char PassWD[kPasswordSize];               // +303 the stored password hash text, or empty
};
inline constexpr std::size_t kRegOffset = 228;
static_assert(kRegOffset + sizeof(REG) == kRegPktLen);
static_assert(offsetof(REG, Reserved) + kRegOffset == 228 &&
              offsetof(REG, LineType) + kRegOffset == 229 &&
              offsetof(REG, Beattimev) + kRegOffset == 230 &&
              offsetof(REG, Deadtimev) + kRegOffset == 232 &&
              offsetof(REG, MaxUnitNum) + kRegOffset == 234 &&
              offsetof(REG, MaxSndBlockNum) + kRegOffset == 236 &&
              offsetof(REG, MaxRcvBlockNum) + kRegOffset == 238 &&
              offsetof(REG, SystemSndBufSize) + kRegOffset == 240 &&
              offsetof(REG, SystemRcvBufSize) + kRegOffset == 244 &&
              offsetof(REG, MyName) + kRegOffset == 248 &&
              offsetof(REG, Alias) + kRegOffset == 269 &&
              offsetof(REG, UpName) + kRegOffset == 282 &&
              offsetof(REG, PassWD) + kRegOffset == 303);

// ---------------------------------------------------------------------------
// MSG_PK, 48 bytes at offset 228 of every message packet (blocks and
// acknowledgements). The wire calls the words unsigned; -1 and -2 ("none
// yet") travel as their bit patterns.

struct MSG_PK {
    std::int32_t MsgReqVerifyId;   // +228 per-priority request counter
    std::int32_t MsgReqTime;       // +232 MsgReq pair: time part
    std::int32_t MsgReqId;         // +236 MsgReq pair: id part
    ZORMSG_ID MsgSingleId;         // +240 the message id
    std::int32_t Seq;              // +248 block number, 0 first
    std::int32_t SndBlkSize;       // +252 the queue's QueSndBlkSize, KB per block
    std::int32_t BlkNum;           // +256 blocks of the message
    std::int32_t SndWinIdx;        // +260 sender's send window
    std::int32_t SndMsgIdx;        // +264 sender's send slot
    std::int32_t RcvMsgDesIdx;     // +268 receiver's descriptor, -2 until known
    std::int32_t RcvQIdx;          // +272 receiver's receive queue, -2 until known
};
static_assert(sizeof(MSG_PK) == kMsgPkSize);
static_assert(kMsgPkOffset + kMsgPkSize == kMsgHeadLen);
static_assert(offsetof(MSG_PK, MsgReqVerifyId) + kMsgPkOffset == 228 &&
              offsetof(MSG_PK, MsgReqTime) + kMsgPkOffset == 232 &&
              offsetof(MSG_PK, MsgReqId) + kMsgPkOffset == 236 &&
              offsetof(MSG_PK, MsgSingleId) + kMsgPkOffset == 240 &&
              offsetof(MSG_PK, Seq) + kMsgPkOffset == 248 &&
              offsetof(MSG_PK, SndBlkSize) + kMsgPkOffset == 252 &&
              offsetof(MSG_PK, BlkNum) + kMsgPkOffset == 256 &&
              offsetof(MSG_PK, SndWinIdx) + kMsgPkOffset == 260 &&
              offsetof(MSG_PK, SndMsgIdx) + kMsgPkOffset == 264 &&
              offsetof(MSG_PK, RcvMsgDesIdx) + kMsgPkOffset == 268 &&
              offsetof(MSG_PK, RcvQIdx) + kMsgPkOffset == 272);
static_assert(kBlock0InfoOffset + kZorMsgInfoSize == kBlock0DataOffset);

// ---------------------------------------------------------------------------
// The UD_SECSESSION body (packet offsets 228..287); exit data follow at 288.

struct SecSessionBody {
    std::uint32_t Round;            // +228 0 opens the exchange, +1 per answer
    std::uint32_t ExitStatus;       // +232
    std::uint32_t Phase;            // +236 2 exchange data, 1 exchange complete
    std::uint32_t SecBits;          // +240 meaningful in round 0
    char SndNode[kNodeNameSize];    // +244
    char RcvNode[kNodeNameSize];    // +265
    std::uint8_t Reserved286[2];    // +286
};
static_assert(kSecSessionOffset + sizeof(SecSessionBody) == kSecSessionDataOffset);
static_assert(offsetof(SecSessionBody, Round) + kSecSessionOffset == 228 &&
              offsetof(SecSessionBody, ExitStatus) + kSecSessionOffset == 232 &&
              offsetof(SecSessionBody, Phase) + kSecSessionOffset == 236 &&
              offsetof(SecSessionBody, SecBits) + kSecSessionOffset == 240 &&
              offsetof(SecSessionBody, SndNode) + kSecSessionOffset == 244 &&
              offsetof(SecSessionBody, RcvNode) + kSecSessionOffset == 265 &&
              offsetof(SecSessionBody, Reserved286) + kSecSessionOffset == 286);

// ---------------------------------------------------------------------------
// Host form <-> wire form. Encode writes exactly the record's bytes; Decode
// reads them. Byte and text fields pass unchanged, reserved bytes included.

void EncodeUdHead(const UD_HEAD& head, std::span<std::uint8_t, kUdHeadSize> out);
UD_HEAD DecodeUdHead(std::span<const std::uint8_t, kUdHeadSize> in);

void EncodeReg(const REG& reg, std::span<std::uint8_t, sizeof(REG)> out);
REG DecodeReg(std::span<const std::uint8_t, sizeof(REG)> in);

void EncodeMsgPk(const MSG_PK& pk, std::span<std::uint8_t, kMsgPkSize> out);
MSG_PK DecodeMsgPk(std::span<const std::uint8_t, kMsgPkSize> in);

void EncodeSecSession(const SecSessionBody& body, std::span<std::uint8_t, sizeof(SecSessionBody)> out);
SecSessionBody DecodeSecSession(std::span<const std::uint8_t, sizeof(SecSessionBody)> in);

// The wire form of ZORMSG_INFO in block 0 of a message: Expiry, MsgLen,
// ReportType, OrgMsgLen and the time words of MsgId and CorrMsgId as 32-bit,
// the id and rgsLoc halves of both ids as 16-bit, big-endian; FuncFlag and
// every byte and text field as in memory.
void EncodeMsgInfo(const ZORMSG_INFO& info, std::span<std::uint8_t, kZorMsgInfoSize> out);
ZORMSG_INFO DecodeMsgInfo(std::span<const std::uint8_t, kZorMsgInfoSize> in);

// The head checksum: the low 16 bits of the sum of bytes 0..225 as unsigned
// bytes. The sum does not depend on byte order, so the host form and the wire
// form give the same value.
std::int16_t PktHeadChkSum(const UD_HEAD& head);
