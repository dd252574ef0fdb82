// The packet log Pelmorix.pkt: one line per packet a line sends whole or
// receives, as much as the System setting LogLevel (0..4) asks for.
//
// LogLevel 1 writes the line-control packets (beats, registration, accept,
// reject, beat requests), check packets and dispatch notices; 2 and 3 add
// message blocks and acknowledgements; 4 adds every block's data bytes (a
// file message's block 0, which holds no data, shows its empty data part
// from 2 on). Security-exchange packets are never written, nor is the
// password of a registration.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kernel/kernel_steps.h"

inline constexpr char kPktReceived = 'F';
inline constexpr char kPktSent = 'G';

// The line of a packet in host form (at most its PktLen bytes are read, and
// never past the span), with the given time stamp; empty when LogLevel does
// not ask for it.
std::string PacketLogLine(std::span<const std::uint8_t> packet, char direction, int logLevel,
                          std::string_view stamp);

// uDLog (kernel_steps.h) appends the packet's line to the node's packet log.
// The file is opened at its first use and kept open; a failure only costs
// the line.
// Closes the packet log (kernel stop).
void ClosePacketLog();
