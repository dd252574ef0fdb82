#include "supervise/agent_server.h"

#include <poll.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "node/err_codes.h"
#include "node/log.h"
#include "platform/accept_pause.h"
#include "supervise/agent_commands.h"
#include "supervise/agent_frame.h"
#include "supervise/agent_trace.h"

namespace {

constexpr int kMinPort = 101;
constexpr int kPollMs = 10;
constexpr std::size_t kReadPiece = 64 * 1024;
// A station that sends faster than it is served is not read further once
// this much of it waits (one whole frame of the largest size fits).
constexpr std::size_t kMaxPendingIn = kFrameHeaderSize + static_cast<std::size_t>(kMaxBodyLength);

using Clock = std::chrono::steady_clock;

int FirstFreeStation() {
    for (int i = 1; i < kAgentSlots; ++i)
        if (Agent().Slots[static_cast<std::size_t>(i)].State == kSlotFree) return i;
    return -1;
}

platform::AcceptPause g_listenPause;

void Handle_Moni_Req() {
    AgentSlot& listener = Agent().Slots[0];
    std::string peer;
    platform::TcpSocket sock = platform::AcceptTcp(listener.Sock, &peer);
    if (!sock.open()) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        const int err = errno;
        ErrHere(kErrAccept);
        WriteSysLog("Handle_Moni_Req:AcceptConnnect error %d, sid=%d%s", err, listener.Sock.fd(),
                    g_listenPause.Failed(err) ? ", out of descriptors: not listening for a while" : "");
        return;
    }
    // While an upload runs no other station is served.
    const int idx = Agent().UpgradeSlot >= 0 ? -1 : FirstFreeStation();
    if (idx < 0) {
        ErrHere(kErrAccept);
        WriteSysLog("Handle_Moni_Req: run out of SIP, %s", peer.c_str());
        return;  // the socket closes with sock
    }
    AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(idx)];
    slot = AgentSlot{};
    slot.Sock = std::move(sock);
    slot.State = kSlotInUse;
    slot.Peer = peer;
    slot.Progress = Clock::now();
    if (DbgHere()) WriteDbgLog(4, kDbgAgent, "Handle_Moni_Req OK, idx=%d %s", idx, peer.c_str());
    StationAccepted(idx);
}

// Sends what the slot's reply buffer holds, as far as the socket takes it.
bool FlushOut(AgentSlot& slot) {
    while (slot.Sent < slot.Out.size()) {
        const long n = platform::SendSome(slot.Sock, std::string_view(slot.Out).substr(slot.Sent));
        if (n < 0) return false;
        if (n == 0) return true;
        slot.Sent += static_cast<std::size_t>(n);
        slot.Progress = Clock::now();
    }
    slot.Out.clear();
    slot.Sent = 0;
    return true;
}

bool ReadIn(AgentSlot& slot) {
    if (slot.In.size() >= kMaxPendingIn) return true;
    char piece[kReadPiece];
    const long n = platform::RecvSome(slot.Sock, piece);
    if (n < 0) return false;
    if (n > 0) {
        slot.In.append(piece, static_cast<std::size_t>(n));
        slot.Progress = Clock::now();
    }
    return true;
}

// Uses what the slot received: upload bytes first, then whole frames, one
// frame per pass so that every station gets its turn. False closes the slot.
bool UseInput(int idx) {
    AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(idx)];
    if (slot.Sink) {
        const long took = slot.Sink->Write(slot.In);
        if (took < 0) return false;
        slot.In.erase(0, static_cast<std::size_t>(took));
        if (slot.Sink->Remaining() == 0 && !UploadComplete(idx)) return false;
        if (slot.Sink) return true;
    }
    if (slot.In.size() < kFrameHeaderSize || !slot.Out.empty()) return true;
    const auto length = ParseFrameHeader(std::string_view(slot.In).substr(0, kFrameHeaderSize));
    if (!length) return false;
    const std::size_t whole = kFrameHeaderSize + static_cast<std::size_t>(*length);
    if (slot.In.size() < whole) return true;
    const std::string body = slot.In.substr(kFrameHeaderSize, static_cast<std::size_t>(*length));
    slot.In.erase(0, whole);
    if (!RunCommand(idx, body)) return false;
    // An upload's bytes may have come with its frame.
    return !Agent().Slots[static_cast<std::size_t>(idx)].Sink || slot.In.empty() || UseInput(idx);
}

bool Stalled(const AgentSlot& slot, Clock::time_point now) {
    const bool pending = !slot.In.empty() || !slot.Out.empty() || slot.Sink != nullptr || !slot.Authed;
    return pending && now - slot.Progress > kStationStallLimit;
}

void ServeStation(int idx, short revents) {
    AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(idx)];
    if ((revents & POLLNVAL) != 0) {
        ErrHere(kErrBadSocket);
        WriteSysLog("Agent_CheckBadSocket idx=%d sid=%d", idx, slot.Sock.fd());
        Agent_CloseSock(idx);
        return;
    }
    bool ok = true;
    if (revents & (POLLIN | POLLHUP | POLLERR)) ok = ReadIn(slot);
    if (ok) ok = UseInput(idx);
    if (ok && slot.State == kSlotInUse) ok = FlushOut(slot);
    if (!ok || Stalled(slot, Clock::now())) Agent_CloseSock(idx);
}

}  // namespace

AgentState& Agent() {
    static AgentState state;
    return state;
}

int init_listen_sock(int port) {
    for (int i = 0; i < kAgentSlots; ++i) Agent_CloseSock(i);
    AgentSlot& listener = Agent().Slots[0];
    if (port >= kMinPort) listener.Sock = platform::ListenTcp(Agent().Setting.ListenAddress, port);
    if (!listener.Sock.open()) {
        ErrHere(kErrListen);
        WriteSysLog("init_listen_sock port=%d error", port);
        return -1;
    }
    listener.State = kSlotInUse;
    return 0;
}

int Agent_DoSelectSock() {
    std::vector<pollfd> fds;
    std::vector<int> owners;
    for (int i = 0; i < kAgentSlots; ++i) {
        AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(i)];
        if (slot.State != kSlotInUse || (i == 0 && !g_listenPause.Listening())) continue;
        short events = slot.In.size() < kMaxPendingIn ? POLLIN : 0;
        if (!slot.Out.empty()) events = slot.Sink ? POLLIN | POLLOUT : POLLOUT;
        fds.push_back({slot.Sock.fd(), events, 0});
        owners.push_back(i);
    }
    if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        return 0;
    }
    const int ready = poll(fds.data(), fds.size(), kPollMs);
    if (ready < 0) {
        if (errno == EINTR || errno == EINVAL) return 0;
        ErrHere(-1);
        WriteSysLog("SelectSock select error");
        Agent_CloseAllSocket();
        return -1;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
        const int idx = owners[k];
        if (idx == 0) {
            if (fds[k].revents & POLLIN) Handle_Moni_Req();
            continue;
        }
        // Every station is looked at each pass, so that stalls are noticed.
        if (Agent().Slots[static_cast<std::size_t>(idx)].State == kSlotInUse) ServeStation(idx, fds[k].revents);
        if (Agent().ExitCode >= 0) break;
    }
    return ready;
}

void Agent_CloseSock(int idx) {
    if (idx < 0 || idx >= kAgentSlots) return;
    AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(idx)];
    if (idx == Agent().UpgradeSlot && slot.State == kSlotInUse) {
        slot = AgentSlot{};
        AbortUpgrade();
        return;
    }
    slot = AgentSlot{};
}

void Agent_CloseAllSocket() {
    if (DbgHere()) WriteDbgLog(4, kDbgAgent, "CloseAllSocket!!!");
    for (int i = 0; i < kAgentSlots; ++i) Agent_CloseSock(i);
}
