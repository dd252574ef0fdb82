// Records of a packet's body in host form (as the kernel builds it before
// sending and holds it after receiving): each read by copy from its offset,
// so that no record is read past the bytes at hand or at an unaligned
// address. The head has HeadOf and PutHead (pkt_order.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "kernel/link/link_wire.h"

// The record at `offset`; all zero when the packet is shorter.
template <class Record>
Record HostRecordAt(std::span<const std::uint8_t> packet, std::size_t offset) {
    Record record;
    std::memset(&record, 0, sizeof record);
    if (offset <= packet.size() && packet.size() - offset >= sizeof record)
        std::memcpy(&record, packet.data() + offset, sizeof record);
    return record;
}

// Writes a record at `offset` of a packet long enough for it.
template <class Record>
void PutHostRecord(std::span<std::uint8_t> packet, std::size_t offset, const Record& record) {
    if (offset <= packet.size() && packet.size() - offset >= sizeof record)
        std::memcpy(packet.data() + offset, &record, sizeof record);
}
