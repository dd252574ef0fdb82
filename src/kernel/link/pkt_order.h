// A whole packet in a buffer, turned between the host form the kernel works
// on and the wire form in place, and checked before any field is trusted.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/link/link_wire.h"

// The head at the start of pkt (at least 228 bytes), host form.
UD_HEAD HeadOf(std::span<const std::uint8_t> pkt);
void PutHead(std::span<std::uint8_t> pkt, const UD_HEAD& head);

// Head in place: host form <-> wire form.
void PktHeadToWire(std::span<std::uint8_t> pkt);
void PktHeadToHost(std::span<std::uint8_t> pkt);

// A head is good when its checksum matches and 228 <= PktLen <= 10000.
bool PktHeadGood(const UD_HEAD& head);

// The least length of a packet of the head's type and sub-type (block 0
// checked once its MSG_PK is readable, by PktBodyToHost).
int MinPktLenOf(const UD_HEAD& head);

// Body in place; pkt is the whole packet (PktLen bytes, head in host form).
void PktBodyToWire(std::span<std::uint8_t> pkt);
// The same towards the host, after checking the body's length for its type;
// every name field of the packet is forced to end with a zero. False (the
// packet unchanged) when the packet is too short for its type.
bool PktBodyToHost(std::span<std::uint8_t> pkt);

// A received packet from wire bytes: head checked and converted, body
// checked and converted. For callers that hold a whole packet at once (the
// fuzz target, tests). False when the packet is refused.
bool ParseWirePkt(std::span<std::uint8_t> pkt);
