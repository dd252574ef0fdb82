// The security exchange that runs on a new line to an up node before the
// registration, when the up node's security bits ask for it: the two kernels
// pass UD_SECSESSION packets, each through its own security exit, until one
// exit is done; then the connecting node registers.
//
// Rounds count the packets: round 0 opens the exchange (connecting node),
// every answer adds 1, so even rounds come from the connecting node. An exit
// status of 1 is done, 2 go on, 3 go on with the last data the peer needs.
// Phase 2 carries exchange data, phase 1 says the sender's exit is done.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/kernel_steps.h"

inline constexpr std::uint32_t kSecStatusFailed = 0;
inline constexpr std::uint32_t kSecStatusDone = 1;
inline constexpr std::uint32_t kSecStatusGoOn = 2;
inline constexpr std::uint32_t kSecStatusLast = 3;
inline constexpr std::uint32_t kSecPhaseComplete = 1;
inline constexpr std::uint32_t kSecPhaseData = 2;
// With status 1: the sender's exit is done, and the receiver's exit still
// takes the data once more.
inline constexpr std::uint32_t kSecPhaseLast = 3;

// The link steps the exchange calls, replaceable by tests.
struct SecSessionLink {
    // zo_send of a whole packet in host form: 0 when taken.
    int (*Send)(int line, std::span<std::uint8_t> packet);
    // s_uRemoteReg: the connecting node's registration.
    void (*Register)(int line);
    // CloseSockId with code 0.
    void (*Close)(int line);
    // The security exit (SecChannelExit).
    int (*Exit)(int round, const char* node, const char* input, int inLen, char* output, int* outLen,
                int* status);
};
SecSessionLink& SecSessionSteps();

// The steps StartSecSession and ContinueSecSession are in kernel_steps.h.
// StartSecSession: the up-node line takes its up node's bits and sends round
// 0; an exit that fails, or that has nothing to exchange, closes the line
// with error 2000. ContinueSecSession: answers a received packet, completes,
// registers, or closes the line with error 2000 on an exit failure or an
// unexpected status; on a line past its login the packet is dropped.
