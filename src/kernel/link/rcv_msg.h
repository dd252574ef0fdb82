// Receiving message-class packets on a line: blocks of a message stored
// into a receive queue and answered, acknowledgements of this node's blocks,
// and check packets. Packets are in host form. Kernel main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kernel/link/link_wire.h"
#include "kernel/records/lines_records.h"
#include "node/msgdes.h"

// One packet being handled: the line, the packet with copies of its head
// and MSG_PK (written back before the packet is answered), and what was
// found for it.
struct MsgPktCtx {
    int sipIdx = -1;
    SIP* sip = nullptr;
    std::span<std::uint8_t> pkt;
    UD_HEAD head{};
    MSG_PK pk{};
    int rcvQIdx = -1;
    int desIdx = -1;
    MsgDes* des = nullptr;
    int rcvIdx = -1;
    // The message became ready: waiting getters are served once the block
    // has been answered, so no answer names a descriptor a getter freed.
    bool serveGetters = false;
    // A request block served with the blocks that followed it on the line:
    // their data (its own first), stored with the new message's units as if
    // the request block carried it all. wholeInPass: that is all of the
    // message.
    bool wholeInPass = false;
    bool withFollowing = false;
    std::span<const char> followingData;
};

// The signed AckCode of a failure code: recoverable codes stay positive
// (the sender keeps the message), all others are negated. A code of 0 (a
// failure without a reason) is -1, so it is never read as an acceptance.
std::int16_t ToAckCode(int code);

// Sub-type 0 (blocks): 0 answer the block, -1 send nothing.
int ProcessMsgReq(MsgPktCtx& ctx);
int ProcessMsgData(MsgPktCtx& ctx);
// Serves the blocks gathered from a line's input: a request
// block still waiting for the rest of its message, then data blocks
// waiting to be written; nothing when none wait.
void SettleGatheredBlocks();
// The line's input is spent: blocks of it that wait, wait a moment more
// for its next bytes.
void AwaitLineBytes(int sipIdx);
// How long waiting blocks may still wait for their line's next bytes (0:
// settle them now); none when no block waits.
std::optional<std::chrono::microseconds> HeldBlocksDueIn();
// Settles the waiting blocks, as a kernel about to sleep must; false when
// none waited.
bool SettleHeldBlocks();
// Sets how long blocks wait for their line's next bytes (tests); the wait
// it replaces.
std::chrono::microseconds SetRestOfMessageWait(std::chrono::microseconds wait);
// The acknowledgement of the context's block: sent, or owed to the line, or
// queued on the line's default queue; a failed reception is ended.
void SndAckPkt(MsgPktCtx& ctx);
// Sender side: an acknowledgement of one of this node's blocks.
void OnRcvMsgDataAck(MsgPktCtx& ctx);

// The line's default queue (its adjacent node's row), below 1 none.
int GetDefaultQueByLineId(int sipIdx);
// Queues a packet (host form, at most one line buffer) on a default queue's
// system packets. 0 queued, 1 no free slot.
int QueueOnDefaultQue(int defaultQueIdx, std::span<const std::uint8_t> packet, std::int32_t remTimeToOut);
// Queued on the line's default queue: 0, or 1 dropped (logged with who).
// With keepAck, an acknowledgement that finds no room there is kept for the
// line (KeepAck) instead of dropped.
int QueueOnLineDefault(int sipIdx, std::span<const std::uint8_t> packet, std::int32_t remTimeToOut,
                       const char* who, bool keepAck = false);
// zo_send, or queued on the line's default queue when the line is busy: 0
// sent or queued, -1 send error, 1 dropped (logged with who).
int SendOrQueue(int sipIdx, std::span<const std::uint8_t> packet, std::int32_t remTimeToOut, const char* who);
void SwapPktSrcDest(UD_HEAD& head);
// Tells the neighbour the block came from (normally the gateway) to stop
// dispatching to this node for `reason`: the block's head, as UD_DISPATCH.
void SndDispatchPause(const MsgPktCtx& ctx, int reason);

// The list of receive descriptors whose acknowledgement a line still owes.
// A descriptor joins it only while it is being received; every path that
// ends a reception takes it off first.
void JoinOwedAcks(int sipIdx, int rcvQIdx, int desIdx);
void LeaveOwedAcks(int rcvQIdx, int desIdx);
// An acknowledgement a busy line could not take that has no descriptor to
// wait on (its message is ready already, or its request was refused), once
// the line's default queue is full too: kept in order, at most
// kKeptAcksPerLine a line, and sent before the owed ones as soon as the line
// takes packets again. Dropped, not sent late, when the line goes: the next
// connection settles its messages with checks. False when none is kept.
inline constexpr std::size_t kKeptAcksPerLine = 4096;
bool KeepAck(int sipIdx, std::span<const std::uint8_t> ack);
void ForgetKeptAcks(int sipIdx);
// Acknowledgements kept for the line (tests).
std::size_t KeptAcks(int sipIdx);
// Global receive descriptor index -> queue and index in it; false (both -2)
// when no queue holds it.
bool GetRcvMsgDesByGlobalIdx(int global, int& rcvQIdx, int& desIdx);
void MoniMsgAckInSip(int sipIdx);
