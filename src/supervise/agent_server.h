// The agent's connection slots and its loop pass: slot 0 listens, slots 1
// to 9 serve stations, and the gate slots after them hold connections that
// have yet to answer their challenge (agent_gate.h). No station waits for
// another: requests are read and replies written without blocking, each
// slot with its own buffers, and a slot whose frame or reply makes no
// progress for a while is closed.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp_stream.h"
#include "supervise/agent_files.h"
#include "supervise/agent_setting.h"

inline constexpr int kAgentSlots = 10;
inline constexpr int kGateSlots = 16;
inline constexpr int kAllSlots = kAgentSlots + kGateSlots;
inline constexpr int kSlotFree = 0;
inline constexpr int kSlotInUse = 2;
// A frame half received, a reply half sent or an upload that stalls this
// long closes the station's slot.
inline constexpr std::chrono::seconds kStationStallLimit{30};

struct AgentSlot {
    platform::TcpSocket Sock;
    int State = kSlotFree;
    std::string Peer;
    std::string In;           // received, not yet used
    std::string Out;          // reply bytes not yet sent
    std::size_t Sent = 0;
    bool Authed = false;      // answered its challenge
    std::string Nonce;        // the challenge it must answer
    std::chrono::steady_clock::time_point Accepted;
    std::chrono::steady_clock::time_point Progress;
    std::unique_ptr<FileSink> Sink;  // an upload being received
    char SinkCommand = 0;
};

struct AgentState {
    std::array<AgentSlot, kAllSlots> Slots;
    AgentSetting Setting;
    // Upload (H): files received so far, files announced, the station's
    // slot, and whether the agent's own program is among them; the files
    // received and checked, waiting to be put in place together.
    int UpgradeCount = 0;
    int UpgradeTotal = 0;
    int UpgradeSlot = -1;
    bool AgentReplaced = false;
    std::vector<std::unique_ptr<FileSink>> Staged;
    int ExitCode = -1;        // set when the agent must end (after an upgrade)
};

AgentState& Agent();

// Frees every slot and listens on the setting's address at port; 0, or -1
// logged "init_listen_sock port=%d error" (5001) for a port of 100 or less
// or a failed listen.
int init_listen_sock(int port);

// One pass: waits at most 10 ms for the sockets, accepts, serves every
// ready station. The number of ready sockets, or -1 on a failure that ends
// the agent.
int Agent_DoSelectSock();

// Closes a slot (an upgrade in progress on it is aborted).
void Agent_CloseSock(int idx);
void Agent_CloseAllSocket();
