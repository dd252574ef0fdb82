// The packet log's printer over any bytes a line can deliver: as a received
// packet once the link has taken it apart, and as raw host-form bytes, at
// every level. Promise: no crash, no read past the packet, and every line is
// one line of printable characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "kernel/link/packet_log.h"
#include "kernel/link/pkt_order.h"

namespace {

void CheckLine(const std::string& line) {
    if (line.empty()) return;
    if (line.back() != '\n') std::abort();
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c >= 0x7f) std::abort();
    }
}

void PrintAll(std::span<const std::uint8_t> packet) {
    for (int level = 0; level <= 4; ++level)
        for (const char dir : {kPktReceived, kPktSent}) CheckLine(PacketLogLine(packet, dir, level, "1214 21:00:00.000"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxPktLen) return 0;
    // Exact-size copies, so that the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> raw(data, data + size);
    PrintAll(raw);
    std::vector<std::uint8_t> wire(raw);
    if (ParseWirePkt(wire)) PrintAll(std::span(wire).first(static_cast<std::size_t>(HeadOf(wire).PktLen)));
    return 0;
}
