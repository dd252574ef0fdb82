/*
 * Turns a non-blocking byte stream into framed events, and sends framed replies over the same
 * socket. Receive collects a head and then, for a DataPacket, its data; the progress counters
 * survive between calls, so a frame may arrive in pieces. A GroupHead announces a total which the
 * packets after it must add up to exactly. For sending, one buffer holds one frame at a time, and
 * SendPending must finish it before the next is begun. Init resets the socket to -1, so Attach has
 * to follow it.
 */
#include "clibroker/socket_comm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clibroker/clilog.h"
#include "platform/tcp_socket.h"

namespace clibroker {
namespace {

// ReceiveHead's result when a DataPacket head is complete and its data
// follows.
constexpr int kHeadDone = 0;

// A receive: bytes moved, or when none the Receive result that ends the call.
struct Received {
    int bytes = 0;
    int result = kRcvNothing;
};

// Folds the socket layer's outcomes into one pair: bytes above 0 mean progress, and otherwise
// result is what Receive hands to its caller.
Received RecvInto(int socket, std::uint8_t* at, std::int64_t count) {
    const int got = platform::RecvSome(socket, {at, static_cast<std::size_t>(count)});
    if (got > 0) return {got, 0};
    if (got == platform::kSockWouldBlock) return {0, kRcvNothing};
    if (got == platform::kSockPeerClosed) return {0, kRcvPeerClosed};
    if (CliDbgHere()) CliDbgLog(1, kCliDbgConnection, "SocketComm(%d): socket receive failed errno=%d", socket, errno);
    return {0, kRcvFailed};
}

}  // namespace

// The receive buffer's size becomes the packet limit, so a packet accepted under this limit fits
// the buffer.
void SocketComm::Init(std::span<std::uint8_t> receive, std::span<std::uint8_t> send, int taskId, int deadTime) {
    *this = SocketComm{};
    receive_ = receive;
    send_ = send;
    taskId_ = taskId;
    deadTime_ = deadTime;
    maxPacketLength_ = static_cast<int>(receive.size());
    lastActivity_ = IdleClock::now();
    if (CliDbgHere()) CliDbgLog(3, kCliDbgTask, "SocketComm_Init:(%p)", static_cast<void*>(this));
}

// Keeps only the two buffers. The packet limit and dead time fall back to 0, so Init is needed
// before the next connection.
void SocketComm::Close() {
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgTask, "SocketComm_Close:(%p,%d): snding=%d, rcving=%d)", static_cast<void*>(this), socket_,
                  pendingLength_ - pendingSent_, got_);
    if (socket_ > 0) platform::CloseSocket(socket_);
    const auto receive = receive_;
    const auto send = send_;
    *this = SocketComm{};
    receive_ = receive;
    send_ = send;
}

void SocketComm::ClearGroup() {
    inGroup_ = false;
    inPacket_ = false;
    groupLength_ = 0;
    packetLength_ = 0;
    groupReceived_ = 0;
    got_ = 0;
    textGot_ = 0;
}

// While a packet's data is outstanding the head step is skipped; otherwise data bytes would be
// read as a new head.
int SocketComm::Receive(std::span<const std::uint8_t>* data, std::int64_t* groupLength) {
    if (!inPacket_) {
        const int head = ReceiveHead(groupLength);
        if (head != kHeadDone) return head;
    }
    return ReceiveData(data);
}

// Heads share a 6-byte start: a 2-byte prefix and 4 bytes whose meaning depends on it. For a
// GroupHead those 4 are the beginning of the length text, so they move to text_ and the rest is
// read there. got_ stays at 6 meanwhile, which lets a later call go straight to the missing text.
int SocketComm::ReceiveHead(std::int64_t* groupLength) {
    if (got_ < static_cast<int>(kPacketHeadSize)) {
        const Received r = RecvInto(socket_, head_.data() + got_, static_cast<int>(kPacketHeadSize) - got_);
        if (r.bytes == 0) return r.result;
        got_ += r.bytes;
        if (got_ < static_cast<int>(kPacketHeadSize)) return kRcvNothing;
        if (ReadU16(head_.data()) == kGroupHeadPrefix) {
            std::memcpy(text_, head_.data() + 2, 4);
            textGot_ = 4;
        }
    }
    const std::uint16_t prefix = ReadU16(head_.data());
    if (prefix == kGroupHeadPrefix && textGot_ < static_cast<int>(kGroupTextSize)) {
        const Received r = RecvInto(socket_, text_ + textGot_, static_cast<int>(kGroupTextSize) - textGot_);
        if (r.bytes == 0) return r.result;
        textGot_ += r.bytes;
        if (textGot_ < static_cast<int>(kGroupTextSize)) return kRcvNothing;
    }
    // Idle time restarts when a head is complete, not with part of one. The counters are cleared
    // because got_ counts the packet's data next.
    lastActivity_ = IdleClock::now();
    got_ = 0;
    textGot_ = 0;
    // A beat carries no event for the caller; its effect is the renewed activity time and a
    // cleared group.
    if (prefix == kBeatPrefix) {
        if (CliDbgHere()) CliDbgLog(3, kCliDbgTask, "SocketComm_RcvData(%p, %d): Beat received:", static_cast<void*>(this), socket_);
        ClearGroup();
        return kRcvNothing;
    }
    if (prefix == kGroupHeadPrefix) {
        const auto length = ParseGroupText(std::span<const std::uint8_t, kGroupTextSize>(text_, kGroupTextSize));
        if (!length || *length <= 0) {
            CliErrHere(kFrameErrHead);
            CliErrLog("received err group head packet [grouplen=%.32s]", reinterpret_cast<const char*>(text_));
            return kRcvFailed;
        }
        ClearGroup();
        inGroup_ = true;
        groupLength_ = *length;
        *groupLength = *length;
        return kRcvGroupHead;
    }
    if (prefix != kDataPacketPrefix) {
        CliErrHere(kFrameErrHead);
        CliErrLog("received err packet [prefix=%x] , while receiving data packet", prefix);
        return kRcvFailed;
    }
    const std::int32_t length = ReadI32(head_.data() + 2);
    // Checked before any data is read, since ReceiveData writes up to this length into receive_.
    if (length > maxPacketLength_) {
        CliErrHere(kFrameErrHead);
        CliErrLog("received packet's len(%d) exceed the max packetlen(%d)", length, maxPacketLength_);
        return kRcvFailed;
    }
    if (length <= 0) {
        CliErrHere(kFrameErrPacket);
        CliErrLog("SocketComm_ReceiveData: received size(%d) shouldn't greate than packet len(%d)", 0, length);
        return kRcvFailed;
    }
    inPacket_ = true;
    packetLength_ = length;
    return kHeadDone;
}

// Example: in a group of 10 bytes, packets of 6 and 4 give kRcvPacket and then kRcvGroupEnd, while
// 6 and 5 reach 11 and fail. A packet without a GroupHead fails as well, because groupLength_ is
// then 0.
int SocketComm::ReceiveData(std::span<const std::uint8_t>* data) {
    const Received r = RecvInto(socket_, receive_.data() + got_, packetLength_ - got_);
    if (r.bytes == 0) return r.result;
    got_ += r.bytes;
    if (got_ < packetLength_) return kRcvNothing;
    *data = receive_.first(static_cast<std::size_t>(packetLength_));
    groupReceived_ += packetLength_;
    inPacket_ = false;
    got_ = 0;
    if (groupReceived_ < groupLength_) return kRcvPacket;
    if (groupReceived_ == groupLength_) {
        ClearGroup();
        return kRcvGroupEnd;
    }
    CliErrHere(kFrameErrGroup);
    CliErrLog("length of received packets of same group exceed. rcv:%lld > group:%lld",
              static_cast<long long>(groupReceived_), static_cast<long long>(groupLength_));
    return kRcvFailed;
}

// The frame must already lie at the start of send_, which has to stay unchanged until the send is
// done.
int SocketComm::StartSend(std::size_t length) {
    pendingLength_ = static_cast<int>(length);
    pendingSent_ = 0;
    return SendPending();
}

// Resumes at pendingSent_ after a full socket buffer. Clearing both counters at the end is what
// makes SendIsPending false and frees the buffer for the next frame.
int SocketComm::SendPending() {
    while (pendingSent_ < pendingLength_) {
        const int sent = platform::SendSome(
            socket_, send_.subspan(static_cast<std::size_t>(pendingSent_), static_cast<std::size_t>(pendingLength_ - pendingSent_)));
        if (sent == platform::kSockError) return kSendFailed;
        if (sent == platform::kSockWouldBlock) {
            if (CliDbgHere())
                CliDbgLog(4, kCliDbgTask, "SocketComm_SendPending:(%p,%d): snding=%d, rcving=%d)", static_cast<void*>(this),
                          socket_, pendingLength_ - pendingSent_, got_);
            return kSendPartly;
        }
        pendingSent_ += sent;
    }
    pendingLength_ = 0;
    pendingSent_ = 0;
    return kSendDone;
}

// Refused while a send is pending, as the head would overwrite bytes not yet sent.
int SocketComm::SendGroupHead(std::int64_t groupLength) {
    if (SendIsPending() || send_.size() < kGroupHeadSize) return kSendFailed;
    const GroupHeadBytes head = EncodeGroupHead(groupLength);
    std::copy(head.begin(), head.end(), send_.begin());
    return StartSend(head.size());
}

// Leaves the head's 6 bytes free in front, so the payload is written in place and not moved. With
// a block size of 1024 and a send buffer of 1030, the area is 1024 bytes. The send buffer must
// hold at least a head, because the subtraction is unsigned.
std::span<std::uint8_t> SocketComm::DataArea() {
    if (SendIsPending()) return {};
    const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(maxPacketLength_), send_.size() - kPacketHeadSize);
    return send_.subspan(kPacketHeadSize, room);
}

// The n bytes must already be in DataArea; only the head is added before them. While a send is
// pending that area is empty, and an n of 0 is refused because the receiving side rejects empty
// packets.
int SocketComm::SendDataPacket(int n) {
    if (SendIsPending() || n <= 0 || static_cast<std::size_t>(n) > DataArea().size()) return kSendFailed;
    const PacketHeadBytes head = EncodePacketHead(n);
    std::copy(head.begin(), head.end(), send_.begin());
    return StartSend(kPacketHeadSize + static_cast<std::size_t>(n));
}

bool SocketComm::PeerClosed() const { return socket_ < 0 || platform::PeerHasClosed(socket_); }

// The limit itself is still alive: with a dead time of 120 the connection expires only once more
// than 120 seconds have passed.
bool SocketComm::IsDeadTimeout(IdleClock::time_point now) const {
    return !SendIsPending() && now - lastActivity_ > std::chrono::seconds(deadTime_);
}

// Restarts the idle period, so a shorter dead time does not expire a connection for time already
// spent idle.
void SocketComm::SetDeadTime(int seconds) {
    deadTime_ = seconds;
    lastActivity_ = IdleClock::now();
}

}  // namespace clibroker
