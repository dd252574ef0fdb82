// The packet buffers of the send slots, system-packet slots and routed-packet
// slots: the kernel's own memory, allocated once at start-up so that a
// scheduling pass allocates nothing. The shared slot rows hold a handle
// (PktBuf) into this table, never an address.
#pragma once

#include <cstdint>
#include <span>

// The buffer of a handle; empty for 0 or a handle not allocated.
std::span<std::uint8_t> SndPktBuf(std::int32_t handle);
