// The receive history of this node: per (sending node, sending queue) the
// last request of each priority and the state of that sender's messages in
// flight. A new request must follow the last one of its priority in order,
// which makes delivery exactly-once across line losses and restarts.
//
// The tables live in the message segment; the kernel keeps their files
// zor_old_msg and zor_rcv_msg open and rewrites single records in place.
// Kernel main thread only.
#pragma once

#include <cstdint>

#include "kernel/link/check_wire.h"
#include "kernel/records/rcvhist_records.h"
#include "node/msgdes.h"

// Rows of the tables, index checked; null out of range.
RcvHistory* RcvHistoryRow(int rcvIdx);
RCV_MSG* RcvMsgRow(int rcvIdx, int entryIdx);
int RcvHistoryCount();
// RcvHistoryMsgNum: the entries of one history record.
int RcvMsgsPerHistory();

// The record of (srcNode, sndQName), taken in index order when new (with
// rcvQName). -2 when all records are used, -1 when the record cannot be
// written.
int GetRcvIdx(const char* srcNode, const char* sndQName, const char* rcvQName);

// Write one record through the kept file handle. 0 or -1 (logged).
int WriteRcvNode(int rcvIdx);
int WriteRcvMsg(int rcvIdx, int entryIdx);
// Only the bytes of one priority of the record (what a request changes).
int WriteRcvPriority(int rcvIdx, int priority);
// Closes the kept file handles (the kernel's stop, tests).
void CloseRcvHistoryFiles();

// Registers a request of a receive descriptor (its RcvIdx, SndMsgIdx and
// priority) as received (kRcvReceived) or being received (kRcvReceiving),
// with its request pair, MsgId and MsgReqVerifyId. 0 or -1.
int RgsMsgId(const MsgDes& des, std::int32_t verifyId, std::int32_t status);
// The entry names the descriptor's message (its request pair and MsgId) in
// that state, not yet asked about by a check; nothing is written.
void NameMessage(RCV_MSG& entry, const MsgDes& des, int rcvIdx, std::int32_t status);
// Only the status of the entry and the priority (the end of a reception);
// the priority's is left alone when another message has taken it.
int RgsMsgStatus(const MsgDes& des, std::int32_t status, bool priorityTaken);
// The reception of the descriptor's message is given up: its entry no
// longer names it and its priority waits for it no more, so that a check
// finds nothing and the sender sends it again whole. 0 or -1 (nothing
// changed).
int ForgetRcvMsg(const MsgDes& des);
// A check entry uses up the check's request pair in its priority and marks
// the entry asked about. 0 or -1.
int RgsMsgCheck(int rcvIdx, const MSG_CHECK& entry, const std::int32_t checkId[2]);

// Whether a request block may be accepted: 0, or -1 (logged) when its slot
// is beyond the history, its request pair is not newer than the priority's
// last, its verify id does not follow (unless a cluster block), or the
// previous message of the priority is still being received.
struct RequestToVerify {
    int rcvIdx;
    std::int32_t priority;
    std::int32_t sndMsgIdx;
    std::int32_t msgReqVerifyId;
    std::int32_t msgReqTime;
    std::int32_t msgReqId;
    ZORMSG_ID msgId;
    bool cluster;
};
int MsgReqVerify(const RequestToVerify& req);

// The entry of a check entry's message: the one at the entry's SndMsgIdx, or
// another entry of the record with that MsgId, then swapped into place (both
// written). Null when none holds it.
RCV_MSG* GetRcvMsg(int rcvIdx, const MSG_CHECK& entry);

// The kernel's hooks for the receive-queue operations: the end of a
// reception, and a receive descriptor restored at start.
int RgsMsgEnd(int rcvQIdx, const MsgDes* des, int status);
int UpdateRgsMsg(int rcvQIdx, int desIdx, int statusChanged, int fileComplete);
