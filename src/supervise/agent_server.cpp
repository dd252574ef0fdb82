#include "supervise/agent_server.h"

#include <cerrno>
#include <thread>
#include <vector>

#include "node/err_codes.h"
#include "node/log.h"
#include "platform/accept_pause.h"
#include "platform/poller.h"
#include "supervise/agent_commands.h"
#include "supervise/agent_frame.h"
#include "supervise/agent_gate.h"
#include "supervise/agent_trace.h"

namespace {

// Connections taken from the listen queue in one pass at most: a queue of
// dead ones left by a flood empties quickly, and a live flood cannot hold
// the pass.
constexpr int kAcceptsPerPass = kGateSlots;
constexpr int kMinPort = 101;
constexpr int kPollMs = 10;
constexpr std::size_t kReadPiece = 64 * 1024;
// A station that sends faster than it is served is not read further once
// this much of it waits (one whole frame of the largest size fits).
constexpr std::size_t kMaxPendingIn = kFrameHeaderSize + static_cast<std::size_t>(kMaxBodyLength);
// What a connection may send before it has proved the secret.
constexpr std::size_t kMaxAnswerFrame = kFrameHeaderSize + 4096;

using Clock = std::chrono::steady_clock;

platform::AcceptPause g_listenPause;

// Takes one waiting connection into a gate slot; false when none was taken.
bool Handle_Moni_Req() {
    AgentSlot& listener = Agent().Slots[0];
    std::string peer;
    platform::TcpSocket sock = platform::AcceptTcp(listener.Sock, &peer);
    if (!sock.open()) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return false;
        // Paced or not, the failures of one incident are logged once.
        const platform::AcceptPause::Failure failure = g_listenPause.Failed(err);
        if (failure.log) {
            ErrHere(kErrAccept);
            WriteSysLog("Handle_Moni_Req:AcceptConnnect error %d, sid=%d%s; further failures are counted", err,
                        listener.Sock.fd(), failure.shortage ? ", out of descriptors: not listening for a while" : "");
        }
        return false;
    }
    // While an upload runs no other station is served.
    if (Agent().UpgradeSlot >= 0) {
        CountRefusal("station during an upload", peer);
        return true;  // the socket closes with sock
    }
    const int idx = TakeGateSlot();
    AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(idx)];
    slot = AgentSlot{};
    slot.Sock = std::move(sock);
    slot.State = kSlotInUse;
    slot.Peer = peer;
    slot.Accepted = slot.Progress = Clock::now();
    if (DbgHere()) WriteDbgLog(4, kDbgAgent, "Handle_Moni_Req OK, idx=%d %s", idx, peer.c_str());
    StationAccepted(idx);
    return true;
}

void AcceptWaiting() {
    for (int k = 0; k < kAcceptsPerPass && g_listenPause.Listening(); ++k)
        if (!Handle_Moni_Req()) return;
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

enum class Frame { kPartial, kBad, kWhole };

// Takes the next whole frame's body off the slot's input.
Frame TakeFrame(AgentSlot& slot, std::string* body) {
    if (slot.In.size() < kFrameHeaderSize) return Frame::kPartial;
    const auto length = ParseFrameHeader(std::string_view(slot.In).substr(0, kFrameHeaderSize));
    if (!length) return Frame::kBad;
    const std::size_t whole = kFrameHeaderSize + static_cast<std::size_t>(*length);
    if (slot.In.size() < whole) return Frame::kPartial;
    *body = slot.In.substr(kFrameHeaderSize, static_cast<std::size_t>(*length));
    slot.In.erase(0, whole);
    return Frame::kWhole;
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
    if (!slot.Out.empty()) return true;
    std::string body;
    const Frame frame = TakeFrame(slot, &body);
    if (frame != Frame::kWhole) return frame == Frame::kPartial;
    if (!RunCommand(idx, body)) return false;
    // An upload's bytes may have come with its frame.
    return !Agent().Slots[static_cast<std::size_t>(idx)].Sink || slot.In.empty() || UseInput(idx);
}

bool Stalled(const AgentSlot& slot, Clock::time_point now) {
    const bool pending = !slot.In.empty() || !slot.Out.empty() || slot.Sink != nullptr;
    return pending && now - slot.Progress > kStationStallLimit;
}

// A gate slot's answer, once its frame is whole: the slot the connection is
// in after it (a station slot once it proved the secret), or -1 when it is
// refused.
int PassGate(int idx) {
    AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(idx)];
    std::string body;
    switch (TakeFrame(slot, &body)) {
    case Frame::kPartial:
        // An answer is a short line: more unproven bytes are not kept.
        if (slot.In.size() <= kMaxAnswerFrame) return idx;
        break;
    case Frame::kWhole: return TakeAnswer(idx, body);
    case Frame::kBad: break;
    }
    CountRefusal("station without the secret", slot.Peer);
    return -1;
}

void ServeStation(int idx, short revents) {
    AgentSlot* slot = &Agent().Slots[static_cast<std::size_t>(idx)];
    if ((revents & POLLNVAL) != 0) {
        ErrHere(kErrBadSocket);
        WriteSysLog("Agent_CheckBadSocket idx=%d sid=%d", idx, slot->Sock.fd());
        Agent_CloseSock(idx);
        return;
    }
    bool ok = true;
    if (revents & (POLLIN | POLLHUP | POLLERR)) ok = ReadIn(*slot);
    const Clock::time_point now = Clock::now();
    if (ok && IsGateSlot(idx)) {
        const int at = PassGate(idx);
        if (at < 0) {
            Agent_CloseSock(idx);
            return;
        }
        if (at == idx) {
            if (!FlushOut(*slot) || ChallengeExpired(*slot, now)) Agent_CloseSock(idx);
            return;
        }
        idx = at;  // proved the secret: served as a station from here on
        slot = &Agent().Slots[static_cast<std::size_t>(idx)];
    }
    if (ok) ok = UseInput(idx);
    if (ok && slot->State == kSlotInUse) ok = FlushOut(*slot);
    if (!ok || Stalled(*slot, now)) Agent_CloseSock(idx);
}

}  // namespace

AgentState& Agent() {
    static AgentState state;
    return state;
}

int init_listen_sock(int port) {
    for (int i = 0; i < kAllSlots; ++i) Agent_CloseSock(i);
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
    const Clock::time_point now = Clock::now();
    EndRefusalIncident(now);
    if (const auto ended = g_listenPause.Ended(now)) {
        LogHere('I', 0);
        WriteSysLog("Handle_Moni_Req: accept failed %ld times in %lld s; accepting again", ended->count,
                    platform::IncidentSeconds(*ended));
    }
    std::vector<pollfd> fds;
    std::vector<int> owners;
    for (int i = 0; i < kAllSlots; ++i) {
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
    const int ready = platform::Poll(fds, kPollMs);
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
            if (fds[k].revents & POLLIN) AcceptWaiting();
            continue;
        }
        // Every station is looked at each pass, so that stalls are noticed.
        if (Agent().Slots[static_cast<std::size_t>(idx)].State == kSlotInUse) ServeStation(idx, fds[k].revents);
        if (Agent().ExitCode >= 0) break;
    }
    return ready;
}

void Agent_CloseSock(int idx) {
    if (idx < 0 || idx >= kAllSlots) return;
    AgentSlot& slot = Agent().Slots[static_cast<std::size_t>(idx)];
    // A descriptor comes back: a listener paused for want of one tries again.
    if (slot.Sock.open()) g_listenPause.Released();
    if (idx == Agent().UpgradeSlot && slot.State == kSlotInUse) {
        slot = AgentSlot{};
        AbortUpgrade();
        return;
    }
    slot = AgentSlot{};
}

void Agent_CloseAllSocket() {
    if (DbgHere()) WriteDbgLog(4, kDbgAgent, "CloseAllSocket!!!");
    for (int i = 0; i < kAllSlots; ++i) Agent_CloseSock(i);
}
