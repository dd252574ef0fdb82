// One connection's framing state: the assembly of incoming GroupHeads and
// DataPackets across reads of any size, and the non-blocking send of reply
// groups from a send buffer, resumed when the socket is writable.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "clibroker/framing.h"

namespace clibroker {

// Results of SocketComm::Receive.
inline constexpr int kRcvFailed = -1;
inline constexpr int kRcvPeerClosed = 1;
inline constexpr int kRcvNothing = 2;       // nothing complete yet
inline constexpr int kRcvPacket = 3;        // a DataPacket, the group goes on
inline constexpr int kRcvGroupEnd = 4;      // the group's last DataPacket
inline constexpr int kRcvGroupHead = 5;     // a GroupHead

// Results of the sends.
inline constexpr int kSendDone = 0;
inline constexpr int kSendPartly = 1;       // the rest waits for a writable socket
inline constexpr int kSendFailed = -1;

// Error-log codes of the framing.
inline constexpr int kFrameErrHead = 2061;
inline constexpr int kFrameErrGroup = 2062;
inline constexpr int kFrameErrPacket = 2063;

class SocketComm {
public:
    // blockSize bytes receive into receive, blockSize + 6 send from send;
    // both outlive the connection's use of them.
    void Init(std::span<std::uint8_t> receive, std::span<std::uint8_t> send, int taskId, int deadTime);
    void Attach(int socket) { socket_ = socket; }
    // Closes the socket and clears the state.
    void Close();

    int socket() const { return socket_; }
    // The client has closed its end (its close may sit unread behind what
    // it sent) or reset it.
    bool PeerClosed() const;

    // Reads what the socket holds towards the next event (kRcv*). For
    // kRcvPacket and kRcvGroupEnd, data is the packet's bytes (valid until
    // the next call); for kRcvGroupHead, *groupLength is the group's length.
    int Receive(std::span<const std::uint8_t>* data, std::int64_t* groupLength);

    int SendGroupHead(std::int64_t groupLength);
    // Where the next DataPacket's bytes go (the max packet length), or empty
    // while a send is pending.
    std::span<std::uint8_t> DataArea();
    // Sends the first n bytes of the data area as one DataPacket.
    int SendDataPacket(int n);
    // Continues a pending send.
    int SendPending();
    bool SendIsPending() const { return pendingLength_ > 0; }

    // Idle time is measured on a clock that never steps: a wall clock set
    // forward must not close live connections, nor one set back keep dead
    // ones.
    using IdleClock = std::chrono::steady_clock;

    // True when no send is pending and the connection has been idle longer
    // than its dead time.
    bool IsDeadTimeout(IdleClock::time_point now) const;
    void SetDeadTime(int seconds);
    int deadTime() const { return deadTime_; }
    // The largest DataPacket either way: bytes, at most the block size.
    void SetMaxPacketLength(int bytes) { maxPacketLength_ = bytes; }
    int maxPacketLength() const { return maxPacketLength_; }
    int blockSize() const { return static_cast<int>(receive_.size()); }
    void Touch() { lastActivity_ = IdleClock::now(); }

private:
    int ReceiveHead(std::int64_t* groupLength);
    int ReceiveData(std::span<const std::uint8_t>* data);
    int StartSend(std::size_t length);
    void ClearGroup();

    int socket_ = -1;
    int taskId_ = 0;
    std::span<std::uint8_t> receive_;
    std::span<std::uint8_t> send_;
    // Receive state.
    bool inGroup_ = false;
    bool inPacket_ = false;
    std::int64_t groupLength_ = 0;
    std::int64_t packetLength_ = 0;
    std::int64_t groupReceived_ = 0;
    int got_ = 0;          // bytes of the head, or of the packet's data
    int textGot_ = 0;      // bytes of the group-length text
    PacketHeadBytes head_{};
    std::uint8_t text_[kGroupTextSize]{};
    // Send state.
    int pendingLength_ = 0;
    int pendingSent_ = 0;
    IdleClock::time_point lastActivity_{};
    int maxPacketLength_ = 0;
    int deadTime_ = 0;
};

}  // namespace clibroker
