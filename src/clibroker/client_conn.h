// One connection's request state: the Authorize group that opens it, then
// request groups handed to its agent session, executed (at once or retried
// every task cycle) and answered with the session's reply groups.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "clibroker/agent.h"
#include "clibroker/socket_comm.h"

namespace clibroker {

enum class ClientStatus : int { kNone = 0, kReceiving = 1, kExecuting = 2, kSending = 3 };

// The values of an Authorize group: ClientType is required, the rest take
// their defaults when the packet ends before them.
struct AuthorizeValues {
    std::int32_t clientType = -1;
    std::int32_t deadTime = 0;          // seconds; 0 keeps the configured one
    std::int32_t sendBuffer = 32768;    // SO_SNDBUF
    std::int32_t receiveBuffer = 32768; // SO_RCVBUF
    std::int32_t maxPacketKb = 0;       // 0 keeps the block size
};

// Error-log codes of the connection.
inline constexpr int kCliErrStatus = 2001;
inline constexpr int kCliErrClientType = 2071;
inline constexpr int kCliErrAuthorize = 2082;
inline constexpr int kCliErrSend = 2088;
inline constexpr int kCliErrRequest = 2091;
inline constexpr int kCliErrNoHandler = 2093;

// Reads one Authorize DataPacket over *values (1 and 2 both mean JMS).
// 0, or -1 (logged) for a packet under 4 bytes or an unknown client type.
int ParseAuthorize(std::span<const std::uint8_t> packet, AuthorizeValues* values);
// The connection's max packet length in bytes for an Authorize value in KB:
// the block size for 0, the value clamped to the block size otherwise; -1
// for a negative value.
int AuthorizedPacketLength(std::int32_t maxPacketKb, int blockSize);

class Client {
public:
    void Init(int taskId);
    ClientStatus status() const { return status_; }
    int clientType() const { return clientType_; }
    bool authorised() const { return clientType_ != -1; }

    int ReceiveBegin(std::int64_t groupLength);
    int Receive(std::span<const std::uint8_t> packet);
    int ReceiveEnd();
    // 0 done (a reply may be ready), 1 still executing, -1.
    int Execute(SocketComm& comm);
    void Cancel();
    // A new group while a reply is being sent drops the reply.
    void EndReply();
    int Compose();
    // 0 all sent (receiving again), 1 more to send, -1.
    int Send(SocketComm& comm);
    void Close();

private:
    int Authorize(SocketComm& comm);
    int Started(int handlerResult);

    ClientStatus status_ = ClientStatus::kNone;
    int clientType_ = -1;
    int taskId_ = 0;
    AuthorizeValues authorize_;
    std::unique_ptr<AgentSession> session_;
    // Progress of the reply being sent.
    int replyGroup_ = 0;
    std::int64_t replySent_ = 0;
    bool replyHeadSent_ = false;
};

// Handles a readable connection (one SocketComm::Receive and what follows
// from it): 0, or -1 when the connection must be closed.
int ProcessReceiving(SocketComm& comm, Client& client);
// Sends a ready reply at once: 0, or -1.
int ComposeAndSend(SocketComm& comm, Client& client);

}  // namespace clibroker
