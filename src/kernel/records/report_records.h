// Reports and event messages: the EventStyle bits, the table of report codes,
// the ZorReport record a raiser fills, and the byte layout of an event
// message's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kernel/link/link_wire.h"
#include "node/api_records.h"
#include "public/lists.h"

// One bit per event kind; the SystemEvent keywords of the configuration name
// the same bits, and the node's mask is the System field EventDefine.
namespace EventStyle {
inline constexpr std::uint32_t SndTmOut = 0x1;
inline constexpr std::uint32_t RcvTmOut = 0x2;
inline constexpr std::uint32_t BSndFail = 0x4;
inline constexpr std::uint32_t SndFail = 0x8;
inline constexpr std::uint32_t KRcvFail = 0x10;
inline constexpr std::uint32_t RollBack = 0x20;
inline constexpr std::uint32_t Receive = 0x40;
inline constexpr std::uint32_t RcvOver = 0x80;
inline constexpr std::uint32_t ApRcv = 0x100;
inline constexpr std::uint32_t MsgDelete = 0x200;      // accepted as a keyword; never raised
inline constexpr std::uint32_t KBeginSnd = 0x400;
inline constexpr std::uint32_t SndOver = 0x800;
inline constexpr std::uint32_t Conn = 0x1000;
inline constexpr std::uint32_t OffLine = 0x2000;
inline constexpr std::uint32_t WaitAckTmOut = 0x4000;
inline constexpr std::uint32_t WaitDealTmOut = 0x8000;
inline constexpr std::uint32_t ChkRcvEnd = 0x10000;
inline constexpr std::uint32_t ApDead = 0x100000;
}  // namespace EventStyle

// Event type of a report, from the first character of its code.
inline constexpr std::int32_t EVENT_OF_MSG = 0;
inline constexpr std::int32_t EVENT_OF_NET = 1;
inline constexpr std::int32_t EVENT_OF_PRG = 2;

inline constexpr std::int32_t EventTypeOfCode(std::string_view code) {
    if (code.empty()) return EVENT_OF_MSG;
    return code[0] == '1' ? EVENT_OF_NET : code[0] == '2' ? EVENT_OF_PRG : EVENT_OF_MSG;
}

// A report code: the code text, its style bit and the description copied
// into the event's reason ("%d" and "%s" filled in by the raiser). Code 0122
// is raised with several descriptions, one constant each.
struct ReportCode {
    std::string_view Code;
    std::uint32_t Style;
    std::string_view Descript;
};

inline constexpr ReportCode kRptSndingTimeOut{"0001", EventStyle::SndTmOut, "msg snding time out."};
inline constexpr ReportCode kRptWaitSndTimeOut{"0002", EventStyle::SndTmOut, "msg wait snd time out."};
inline constexpr ReportCode kRptWaitAckTimeOut{"0020", EventStyle::WaitAckTmOut, "msg wait ack time out."};
// The receiver keeps refusing the message for a reason that can pass (no
// room, a full queue); the sender goes on retrying.
inline constexpr ReportCode kRptHeldBack{"0021", EventStyle::WaitAckTmOut, "msg held back by the receiver, retrying."};
inline constexpr ReportCode kRptRcvTimeOut{"0010", EventStyle::RcvTmOut, "msg rcv time out"};
inline constexpr ReportCode kRptWaitDealTimeOut{"0030", EventStyle::WaitDealTmOut,
                                                "msg ready wait deal time out"};
inline constexpr ReportCode kRptPutToRcvQError{"0101", EventStyle::BSndFail, "put msg to rcvq error"};
inline constexpr ReportCode kRptQueNameNotFound{"0102", EventStyle::BSndFail, "QueName not found"};
inline constexpr ReportCode kRptPriorNoNotFound{"0103", EventStyle::BSndFail, "PriorNo not found."};
inline constexpr ReportCode kRptPutToSndQError{"0104", EventStyle::BSndFail, "put to sndq error"};
inline constexpr ReportCode kRptGetNextBlkError{"0110", EventStyle::SndFail, "GetNextBlkOfMsg error."};
inline constexpr ReportCode kRptTrySndBlkError{"0111", EventStyle::SndFail, "TrySndBlkOfMsg error."};
inline constexpr ReportCode kRptBeginSendingError{"0112", EventStyle::SndFail, "BeginSending error."};
inline constexpr ReportCode kRptReadBlkError{"0113", EventStyle::SndFail, "ReadBlkFromSndQ error."};
inline constexpr ReportCode kRptBlkNumError{"0114", EventStyle::SndFail, "ComputeBlkNumOfMsg error."};
inline constexpr ReportCode kRptRcvQNotFound{"0120", EventStyle::KRcvFail, "rcvq not found by name."};
inline constexpr ReportCode kRptLogFlagMismatch{"0121", EventStyle::KRcvFail,
                                                "msg logflag not match the rcvq mode."};
inline constexpr ReportCode kRptBeginRcvingError{"0122", EventStyle::KRcvFail, "BeginRcving error."};
// A one-block request whose data could not be stored.
inline constexpr ReportCode kRptWriteReqDataError{"0122", EventStyle::KRcvFail, "WriteMsgData error ."};
inline constexpr ReportCode kRptWriteMsgDataError{"0122", EventStyle::KRcvFail, "WriteMsgData error."};
inline constexpr ReportCode kRptWriteMsgToFileError{"0122", EventStyle::KRcvFail, "WriteMsgToFile error."};
inline constexpr ReportCode kRptRgsMsgIdError{"0122", EventStyle::KRcvFail, "RgsMsgId error."};
inline constexpr ReportCode kRptEndRcvingError{"0122", EventStyle::KRcvFail, "EndRcving error."};
inline constexpr ReportCode kRptPeerKernelFail{"0122", EventStyle::KRcvFail, "peer kernel fail."};
inline constexpr ReportCode kRptRollbackOverLimit{"013", EventStyle::RollBack, "times is over for rollback "};
inline constexpr ReportCode kRptRcvBegin{"0200", EventStyle::Receive, "msg rcv begin."};
inline constexpr ReportCode kRptRcvOver{"0210", EventStyle::RcvOver, "msg rcv over."};
inline constexpr ReportCode kRptApRcv{"0221", EventStyle::ApRcv, "AP Receive Msg [%s]"};
inline constexpr ReportCode kRptSendBegin{"0240", EventStyle::KBeginSnd, "send begin"};
inline constexpr ReportCode kRptSndOver{"0250", EventStyle::SndOver, "msg snd over."};
inline constexpr ReportCode kRptClusRcvEndUnknown{
    "0300", EventStyle::ChkRcvEnd, "msg dest is cluster, rcv end, but don't know whether suc or not."};
inline constexpr ReportCode kRptDnConnect{"1000", EventStyle::Conn,
                                          "Permit down node connect , Idx=%d, PeerName=[%s]."};
inline constexpr ReportCode kRptUpConnect{"1001", EventStyle::Conn,
                                          "To up node connect, Idx=%d, PeerName=[%s]."};
inline constexpr ReportCode kRptDnLineClose{"1100", EventStyle::OffLine,
                                            "To down node line close, Idx=%d, PeerName=[%s]."};
inline constexpr ReportCode kRptUpLineDown{"1101", EventStyle::OffLine,
                                           "To up node line down, Idx=%d, PeerName=[%s]."};
inline constexpr ReportCode kRptApDead{"2000", EventStyle::ApDead, "AP dead Idx=%d loc=%d"};

// ZorReport Flag: where the reported message is.
inline constexpr std::int32_t kReportFlagUnset = -1;
inline constexpr std::int32_t kReportInSndQ = 0;        // a send queue of this node
inline constexpr std::int32_t kReportLocalSrc = 1;      // a receive queue; sent from this node
inline constexpr std::int32_t kReportRemoteSrc = 2;     // a receive queue; sent from another node

inline constexpr std::size_t kReportCodeSize = 8;
inline constexpr std::size_t kReportDescriptSize = 256;

// The record a raiser fills and hands to PutZorReport. It lives on the
// raiser's stack and never leaves the kernel process.
struct ZorReport {
    std::int32_t EventType;               // EVENT_OF_MSG, EVENT_OF_NET, EVENT_OF_PRG
    char Code[kReportCodeSize];           // NUL-terminated
    std::uint32_t Style;                  // one EventStyle bit
    char Descript[kReportDescriptSize];
    std::int32_t Flag;                    // kReport*, -1 unset
    std::int32_t DataFlag;                // 1: copy the message's information and data
    std::int32_t SndQIdx;                 // -1 unset
    std::int32_t RcvQIdx;                 // -1 unset
    std::int32_t MsgDesIdx;               // -1 unset
    std::int32_t Log;                     // the descriptor's persistent flag
    LinkHead Units;                       // the descriptor's unit list
    const ZORMSG_INFO* MsgInfo;           // the message's information, or none
};
static_assert(offsetof(ZorReport, EventType) == 0 && offsetof(ZorReport, Code) == 4 &&
              offsetof(ZorReport, Style) == 12 && offsetof(ZorReport, Descript) == 16 &&
              offsetof(ZorReport, Flag) == 272 && offsetof(ZorReport, DataFlag) == 276 &&
              offsetof(ZorReport, SndQIdx) == 280 && offsetof(ZorReport, RcvQIdx) == 284 &&
              offsetof(ZorReport, MsgDesIdx) == 288 && offsetof(ZorReport, Log) == 292 &&
              offsetof(ZorReport, Units) == 296 && offsetof(ZorReport, MsgInfo) == 328);
static_assert(sizeof(ZorReport) == 328 + sizeof(const ZORMSG_INFO*));

// ---------------------------------------------------------------------------
// The data of an event message (ZORMSG_INFO MsgType EVENT_MSG): the 144-byte
// ZOREVENT_INFO, then, when the report concerns a message, that message's
// ZORMSG_INFO, then (DataFlag 1) its data, cut so that the event is at most
// kEventHeadSize + EventContentSize bytes.
//
// Its layout is the client API's ZOREVENT_INFO; the kernel handles it as
// bytes at these offsets.
inline constexpr std::size_t kEventInfoSize = sizeof(ZOREVENT_INFO);
inline constexpr std::size_t kEventStyleOffset = offsetof(ZOREVENT_INFO, style);    // i32, an EventStyle bit
inline constexpr std::size_t kEventTimeOffset = offsetof(ZOREVENT_INFO, evTime);    // i32 seconds since 1970
inline constexpr std::size_t kEventFlagOffset = offsetof(ZOREVENT_INFO, evFlag);    // char[8], the report code
inline constexpr std::size_t kEventFlagSize = sizeof(ZOREVENT_INFO::evFlag);
inline constexpr std::size_t kEventReasonOffset = offsetof(ZOREVENT_INFO, reason);  // char[128], the description
inline constexpr std::size_t kEventReasonSize = sizeof(ZOREVENT_INFO::reason);     // at most 127 characters kept
static_assert(kEventInfoSize == 144 && kEventStyleOffset == 0 && kEventTimeOffset == 4 && kEventFlagOffset == 8 &&
              kEventFlagSize == 8 && kEventReasonOffset == 16 && kEventReasonSize == 128);
static_assert(kEventReasonOffset + kEventReasonSize == kEventInfoSize);

inline constexpr std::size_t kEventMsgInfoOffset = kEventInfoSize;                    // 144
inline constexpr std::size_t kEventHeadSize = kEventInfoSize + kZorMsgInfoSize;       // 452
static_assert(kEventHeadSize == 452);

// In block 0 of a UD_EVENTMSG the event record follows the message's own
// information; its style and time words and the embedded ZORMSG_INFO's
// numeric fields travel big-endian.
inline constexpr std::size_t kBlock0EventOffset = kBlock0DataOffset;                   // 584
inline constexpr std::size_t kBlock0EventMsgInfoOffset = kBlock0DataOffset + kEventInfoSize;   // 728
static_assert(kBlock0EventMsgInfoOffset == 728);

// The stored event message.
inline constexpr char kEventQueName[] = "EVENT";
inline constexpr char kEventMsgName[] = "System Event Message";
inline constexpr std::uint16_t kEventMsgIdRgsLoc = 0xFFFF;
