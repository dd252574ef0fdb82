// The receive history: per (sending node, sending queue) pair a RcvHistory
// record with the last request of each priority, and RcvHistoryMsgNum
// RCV_MSG entries with the state of that sender's messages in flight.
//
// The same bytes are the tables in the message segment (read by the status
// tool) and the records of the files zor_old_msg (RcvHistory i at i x 600)
// and zor_rcv_msg (RCV_MSG k at k x 28); no header, no checksum,
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/api_records.h"
#include "node/config_records.h"
#include "node/layout.h"

inline constexpr char kOldMsgFileName[] = "zor_old_msg";
inline constexpr char kRcvMsgFileName[] = "zor_rcv_msg";

// Status of a priority's last request and of an RCV_MSG entry.
inline constexpr std::int32_t kRcvNone = 0;          // RCV_MSG: free
inline constexpr std::int32_t kRcvReceiving = 5;
inline constexpr std::int32_t kRcvReceived = 6;
inline constexpr std::int32_t kRcvFailed = 7;

// VerifyId of a priority that has seen no request since set-up.
inline constexpr std::int32_t kVerifyIdNone = -100;

// One priority of a history record (the record's RcvPriority[i]).
struct RcvPriorityEntry {
    std::int32_t VerifyId;            // +0  last MsgReqVerifyId accepted, or the check base
    std::int32_t MsgReqTime;          // +4  last request pair
    std::int32_t MsgReqId;            // +8
    std::int32_t Status;              // +12 of the last request: 5, 6, 7 or 0
    // The gateway's switch information: the last cluster request routed and
    // the node it went to.
    std::int32_t ClusMsgReqTime;      // +16
    std::int32_t ClusMsgReqId;        // +20
    char RealDest[kNodeNameSize];     // +24
    char Pad45[3];                    // +45
};
static_assert(sizeof(RcvPriorityEntry) == 48);
static_assert(offsetof(RcvPriorityEntry, VerifyId) == 0 &&
              offsetof(RcvPriorityEntry, MsgReqTime) == 4 &&
              offsetof(RcvPriorityEntry, MsgReqId) == 8 && offsetof(RcvPriorityEntry, Status) == 12 &&
              offsetof(RcvPriorityEntry, ClusMsgReqTime) == 16 &&
              offsetof(RcvPriorityEntry, ClusMsgReqId) == 20 &&
              offsetof(RcvPriorityEntry, RealDest) == 24 && offsetof(RcvPriorityEntry, Pad45) == 45);

struct RcvHistory {
    RcvPriorityEntry RcvPriority[kPriorityRowsPerQueue];   // +0
    char SndNode[kNodeNameSize];      // +480 sending node
    char SndQName[kQueueNameSize];    // +501 sending queue
    char RcvQName[kQueueNameSize];    // +542 receive queue of the last request or check
    char Pad583;                      // +583
    std::int32_t RcvMsgPtr;           // +584 first RCV_MSG entry: index x RcvHistoryMsgNum
    std::int32_t LogFlag;             // +588 save mode of the receive queue: 1 Disk, 0 Buff
    std::int32_t ClusterQueueFlag;    // +592
    std::uint8_t Used;                // +596 1 once taken; taken in index order, never freed
    std::uint8_t Pad597[3];           // +597
};
static_assert(sizeof(RcvHistory) == kRcvHistorySize);
static_assert(offsetof(RcvHistory, RcvPriority) == 0 && offsetof(RcvHistory, SndNode) == 480 &&
              offsetof(RcvHistory, SndQName) == 501 && offsetof(RcvHistory, RcvQName) == 542 &&
              offsetof(RcvHistory, Pad583) == 583 && offsetof(RcvHistory, RcvMsgPtr) == 584 &&
              offsetof(RcvHistory, LogFlag) == 588 &&
              offsetof(RcvHistory, ClusterQueueFlag) == 592 && offsetof(RcvHistory, Used) == 596 &&
              offsetof(RcvHistory, Pad597) == 597);

// One message of a sender: the entry at RcvMsgPtr + the sender's SndMsgIdx.
struct RCV_MSG {
    std::int32_t MsgReqTime;      // +0
    std::int32_t MsgReqId;        // +4
    ZORMSG_ID MsgSingleId;        // +8
    std::int32_t Status;          // +16 0 free, 5, 6 or 7
    std::int32_t RcvIdx;          // +20 the owning history record, set at creation
    std::int32_t ChkFlag;         // +24 1 after a check asked about it
};
static_assert(sizeof(RCV_MSG) == kRcvMsgSize);
static_assert(offsetof(RCV_MSG, MsgReqTime) == 0 && offsetof(RCV_MSG, MsgReqId) == 4 &&
              offsetof(RCV_MSG, MsgSingleId) == 8 && offsetof(RCV_MSG, Status) == 16 &&
              offsetof(RCV_MSG, RcvIdx) == 20 && offsetof(RCV_MSG, ChkFlag) == 24);
