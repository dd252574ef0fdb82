/*
 * Drives one connection through its states: receiving a group, executing the call in it, sending
 * the reply, then receiving again. The first group must be an Authorize; it tunes the socket and
 * creates the agent session that handles the later groups. ProcessReceiving feeds whatever
 * SocketComm delivers into the Client and starts the call when a group ends. A pending call is
 * retried through Execute and a partly sent reply is continued through Send, both called again by
 * the owner of the connection. A result of -1 means that the connection must be closed.
 */
#include "clibroker/client_conn.h"

#include <algorithm>
#include <cstdint>

#include "clibroker/clilog.h"
#include "platform/tcp_socket.h"

namespace clibroker {
namespace {

// Returns -1 so that a caller can log and fail in one statement; the format must hold exactly one
// %d.
int StatusError(const char* format, ClientStatus status) {
    CliErrHere(kCliErrStatus);
    CliErrLog(format, static_cast<int>(status));
    return -1;
}

int WrongClientType(const char* format, int clientType) {
    CliErrHere(kCliErrClientType);
    CliErrLog(format, clientType);
    return -1;
}

}  // namespace

int ParseAuthorize(std::span<const std::uint8_t> packet, AuthorizeValues* values) {
    if (packet.size() < 4) {
        CliErrHere(kCliErrAuthorize);
        CliErrLog("ClientPacket_Analyze: authorize packet is too small(len=%d)", static_cast<int>(packet.size()));
        return -1;
    }
    const std::int32_t type = ReadI32(packet.data());
    if (type != 1 && type != 2 && type != kClientThin) {
        // Wipes a type accepted from an earlier packet of the same group, so that ReceiveEnd
        // cannot go by it.
        values->clientType = -1;
        return WrongClientType("received wrong clienttype = %d\n", type);
    }
    values->clientType = type == kClientThin ? kClientThin : kClientJms;
    std::int32_t* optional[] = {&values->deadTime, &values->sendBuffer, &values->receiveBuffer, &values->maxPacketKb};
    // Value i is read only when its four bytes are all there: a 12-byte packet sets deadTime and
    // sendBuffer, a 10-byte one only deadTime, and the rest keep what they had.
    for (std::size_t i = 0; i < std::size(optional) && packet.size() >= 8 + 4 * i; ++i)
        *optional[i] = ReadI32(packet.data() + 4 + 4 * i);
    return 0;
}

int AuthorizedPacketLength(std::int32_t maxPacketKb, int blockSize) {
    if (maxPacketKb < 0) return -1;
    if (maxPacketKb == 0) return blockSize;
    // The product is taken in 64 bits because 2097152 KB would already overflow an int. With a
    // block of 8192, 4 KB gives 4096 and 64 KB gives 8192.
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{maxPacketKb} * 1024, blockSize));
}

void Client::Init(int taskId) {
    *this = Client{};
    taskId_ = taskId;
    status_ = ClientStatus::kReceiving;
}

int Client::ReceiveBegin(std::int64_t groupLength) {
    if (status_ != ClientStatus::kReceiving)
        return StatusError("Client_ReceiveBegin: client's status[%d] is not receiving, cannot receive data", status_);
    if (!authorised()) {
        // Every Authorize group starts from the defaults, so values from an earlier attempt do not
        // leak into it; the group length is not used here.
        authorize_ = AuthorizeValues{};
        return 0;
    }
    return session_->ReceiveBegin(groupLength);
}

int Client::Receive(std::span<const std::uint8_t> packet) {
    if (status_ != ClientStatus::kReceiving)
        return StatusError("Client_Receive: client's status[%d] is not receiving, cannot receive data", status_);
    // Several packets in one Authorize group are read over the same values, so the later ones win.
    if (!authorised()) return ParseAuthorize(packet, &authorize_);
    return session_->Receive({reinterpret_cast<const char*>(packet.data()), packet.size()});
}

int Client::ReceiveEnd() {
    if (status_ != ClientStatus::kReceiving)
        return StatusError("Client_ReceiveEnd: client's status[%d] is not receiving, cannot receive data", status_);
    if (!authorised()) {
        // The type is still -1 when no packet of the group supplied one, and such a group is
        // refused.
        if (authorize_.clientType == kClientJms || authorize_.clientType == kClientThin) return 0;
        return WrongClientType("ClientPacket_AnalyzeEnd: received wrong clienttype = %d\n", authorize_.clientType);
    }
    return session_->ReceiveEnd();
}

// Applies the Authorize values to the socket and the framing, then creates the session.
// clientType_ is set last because authorised() goes by it: after any failure the connection still
// counts as not authorised.
int Client::Authorize(SocketComm& comm) {
    const int socket = comm.socket();
    // A size of zero or less leaves the socket's buffer as it is.
    if (authorize_.receiveBuffer > 0) platform::SetRecvBuffer(socket, authorize_.receiveBuffer);
    if (authorize_.sendBuffer > 0) platform::SetSendBuffer(socket, authorize_.sendBuffer);
    const int packetLength = AuthorizedPacketLength(authorize_.maxPacketKb, comm.blockSize());
    if (packetLength < 0) {
        CliErrHere(kCliErrAuthorize);
        CliErrLog("Authorize: max packet length(%d KB) is negative", authorize_.maxPacketKb);
        return -1;
    }
    comm.SetMaxPacketLength(packetLength);
    // Without a positive value the dead time given to comm when the connection was accepted stays
    // in force.
    if (authorize_.deadTime > 0) {
        platform::SetKeepAlive(socket, authorize_.deadTime);
        comm.SetDeadTime(authorize_.deadTime);
    }
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgTask, "Authorize %d %d %d %d", authorize_.deadTime, packetLength, authorize_.sendBuffer,
                  authorize_.receiveBuffer);
    if (authorize_.clientType != kClientJms && authorize_.clientType != kClientThin)
        return WrongClientType("received wrong clienttype = %d\n", authorize_.clientType);
    session_ = MakeAgentSession(authorize_.clientType);
    if (session_ == nullptr) {
        CliErrHere(kCliErrNoHandler);
        CliErrLog("Dispatch_Init failed");
        return -1;
    }
    clientType_ = authorize_.clientType;
    return 0;
}

// Turns a handler's result into the next state and Execute's result: replied gives sending and 0,
// pending gives executing and 1. Anything else gives -1 and leaves the state alone, as the
// connection is about to be closed.
int Client::Started(int handlerResult) {
    switch (handlerResult) {
        case kCallReplied:
        case kCallSelfReplied:
            status_ = ClientStatus::kSending;
            return 0;
        case kCallPending:
            status_ = ClientStatus::kExecuting;
            return 1;
        default:
            return -1;
    }
}

// Has three uses: finishing an Authorize group, retrying a pending call and starting a new one.
// After an Authorize it returns 0 with the state still receiving, so callers must test for
// kSending before they send a reply.
int Client::Execute(SocketComm& comm) {
    if (status_ == ClientStatus::kSending)
        return StatusError("Client_Execute: client's status[%d] is sending, cannot execute", status_);
    if (!authorised()) {
        if (Authorize(comm) != 0) return -1;
        if (status_ != ClientStatus::kReceiving)
            return StatusError("Client_Execute: client's status[%d] is not receiving, cannot execute", status_);
        return 0;
    }
    // The handler is looked up only for a new call; a pending one goes on inside the session.
    if (status_ == ClientStatus::kExecuting) return Started(session_->Retry());
    if (status_ != ClientStatus::kReceiving) return 0;
    CallHead call;
    if (!session_->Call(&call)) {
        CliErrHere(kCliErrRequest);
        CliErrLog("Packet_GetAnaResult failed");
        return -1;
    }
    const CallHandler handler = FindCallHandler(clientType_, call);
    if (handler == nullptr) {
        CliErrHere(kCliErrNoHandler);
        CliErrLog("cannot found agent proc for head,ClientType=%d,calltype=%c, callId = %d", clientType_, call.type, call.id);
        return -1;
    }
    return Started(handler(*session_));
}

void Client::Cancel() {
    if (status_ != ClientStatus::kExecuting || !authorised()) return;
    session_->Cancel();
    // Without the return to receiving, ReceiveBegin would refuse the group whose head caused the
    // cancel.
    status_ = ClientStatus::kReceiving;
}

void Client::EndReply() {
    if (status_ != ClientStatus::kSending) return;
    if (!authorised()) {
        status_ = ClientStatus::kReceiving;
        return;
    }
    session_->ReplyEnd();
    replyGroup_ = 0;
    replySent_ = 0;
    replyHeadSent_ = false;
}

// Rewinds the progress, so the next Send starts with the head of group 0.
int Client::Compose() {
    if (status_ != ClientStatus::kSending) return StatusError("Client_Compose: client's status[%d] is not sending, cannot compose", status_);
    replyGroup_ = 0;
    replySent_ = 0;
    replyHeadSent_ = false;
    return 0;
}

// Can be left and called again at any point: the progress lives in the members, and a later call
// takes up the same group at the same byte. Nothing new is handed to comm while it still holds
// unsent bytes.
int Client::Send(SocketComm& comm) {
    if (status_ != ClientStatus::kSending) return StatusError("Client_Send: client's status[%d] is not sending, cannot sending", status_);
    if (!authorised()) {
        status_ = ClientStatus::kReceiving;
        return 0;
    }
    // The step clears the byte count and the head mark for the next group; a group of length 0
    // sends just its head.
    for (; replyGroup_ < session_->ReplyGroups(); ++replyGroup_, replySent_ = 0, replyHeadSent_ = false) {
        if (comm.SendIsPending()) return kSendPartly;
        const std::int64_t length = session_->ReplyLength(replyGroup_);
        if (!replyHeadSent_) {
            // Marked before sending, because a head that went out partly is finished by comm;
            // sending it again would put a second head on the wire.
            replyHeadSent_ = true;
            const int sent = comm.SendGroupHead(length);
            if (sent != kSendDone) return sent;
        }
        while (replySent_ < length) {
            if (comm.SendIsPending()) return kSendPartly;
            const std::span<std::uint8_t> area = comm.DataArea();
            // A packet is limited by both the area and what remains: a group of 20000 bytes with
            // an area of 8192 goes out as 8192, 8192 and 3616.
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(area.size()), length - replySent_));
            const long n = session_->ReplyRead(replyGroup_, {reinterpret_cast<char*>(area.data()), want});
            // The head has already promised the length, so a session that runs short cannot be
            // papered over; a result of 0 would also keep this loop turning for ever.
            if (n <= 0 || static_cast<std::size_t>(n) > want) {
                CliErrHere(kCliErrSend);
                CliErrLog("cannot read data to send reply packet: Packet_GetDataToSend failed ");
                return -1;
            }
            replySent_ += n;
            const int sent = comm.SendDataPacket(static_cast<int>(n));
            if (sent != kSendDone) return sent;
        }
    }
    // The last packet may still be waiting in comm. The next call then skips the loop, as all
    // groups are done, and comes back to this test.
    if (comm.SendIsPending()) return kSendPartly;
    // A client that closed before the reply was all written never reads it,
    // though the writes took it: what the reply carries stays the node's.
    if (!comm.PeerClosed()) session_->ReplyDelivered();
    session_->ReplyEnd();
    replyGroup_ = 0;
    status_ = ClientStatus::kReceiving;
    return 0;
}

void Client::Close() {
    if (session_ != nullptr) {
        // A call still executing is cancelled before its session is destroyed.
        if (status_ == ClientStatus::kExecuting) session_->Cancel();
        session_.reset();
    }
    clientType_ = -1;
    status_ = ClientStatus::kNone;
}

int ComposeAndSend(SocketComm& comm, Client& client) {
    if (client.Compose() != 0) return -1;
    // A partly sent reply counts as success here; the client stays in kSending and later Send
    // calls finish it.
    return client.Send(comm) < 0 ? -1 : 0;
}

// Makes a single Receive call and acts on its result, so what is left on the socket waits for the
// next readiness.
int ProcessReceiving(SocketComm& comm, Client& client) {
    std::span<const std::uint8_t> data;
    std::int64_t groupLength = 0;
    switch (comm.Receive(&data, &groupLength)) {
        case kRcvPeerClosed:
            if (CliDbgHere()) CliDbgLog(3, kCliDbgConnection, "SocketComm_RcvDataPkt(%d) remote closed", comm.socket());
            return -1;
        case kRcvNothing:
            return 0;
        case kRcvPacket:
            return client.Receive(data);
        case kRcvGroupEnd: {
            // The packet that ends the group carries data too, so it is taken in before ReceiveEnd
            // and the call.
            if (client.Receive(data) != 0 || client.ReceiveEnd() != 0) return -1;
            const int executed = client.Execute(comm);
            if (executed < 0) return -1;
            // The status test leaves out a finished Authorize, which has no reply. A result of 1
            // means the call is pending and is retried by the task.
            if (executed == 0 && client.status() == ClientStatus::kSending) return ComposeAndSend(comm, client);
            return 0;
        }
        case kRcvGroupHead:
            // A new head while a call is executing abandons that call.
            client.Cancel();
            client.EndReply();
            return client.ReceiveBegin(groupLength);
        default:
            return -1;
    }
}

}  // namespace clibroker
