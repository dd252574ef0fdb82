// The kernel's line steps driven inside a test child attached to a node as
// the kernel: a loop pass on demand (the pump), and timer ticks from an
// injected clock, so that time limits are crossed without waiting.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/lines.h"

namespace linktest {

// A node configuration for the link tests: node N0 (alias ALIAS0) listening
// on listenPort with down nodes D1 (password), D2 (paused), D3 (bound to
// another address) and D4 (no password), and one up node UP on
// 127.0.0.1:upPort of the given line type. systemExtra goes into [System];
// sendQueues, when not empty, replaces the send queue SQ (to UP) as the
// records of [SendQueue].
std::string LinkConfig(int listenPort, int upPort, const std::string& upLineType = "LAN10M",
                       const std::string& systemExtra = "", const std::string& sendQueues = "");

inline constexpr const char* kD1Password = "WqDownHash001";
inline constexpr const char* kSelfPassword = "WqSelfHash001";
inline constexpr int kUpLine = 1;
inline constexpr int kFirstDnLine = 2;
inline constexpr int kDnSlots = 8;   // 4 down nodes + 4

// Sets up the lines as the kernel's start does (hooks, listening) and takes
// over the clock; the first tick runs at once.
void StartLines();
// StartLines with the send buffers allocated and the fake up node logged
// in on the up line (checked with gtest assertions).
void StartWithUpPeer(FakePeer& up);
// One pass of the kernel's loop over its lines.
void Pump();
// Moves the injected clock on and runs the timer step.
void Advance(int seconds);

// The fake up node takes the kernel's connect and accepts its login; true
// once the up line is registered.
bool UpLineRegistered(FakePeer& up);

// The first down-node slot in that state, or -1.
int DnSlotIn(std::uint8_t stats);
int DnSlotsIn(std::uint8_t stats);

}  // namespace linktest
