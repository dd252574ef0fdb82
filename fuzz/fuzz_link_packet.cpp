// The node link's packet parser on whatever a peer may send: it reads
// nothing outside the packet, refuses what is short or badly summed, and a
// packet it takes goes back to the wire and parses to the same host form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernel/link/pkt_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(kMaxPktLen)) return 0;
    // Exactly the bytes given: the sanitizers see every read past them.
    std::vector<std::uint8_t> pkt(data, data + size);
    if (!ParseWirePkt(pkt)) return 0;
    UD_HEAD head = HeadOf(pkt);
    if (head.PktLen < kMinPktLen || static_cast<std::size_t>(head.PktLen) > size) std::abort();

    // Names were ended inside their fields, so the sum is made again.
    std::vector<std::uint8_t> host(pkt.begin(), pkt.begin() + head.PktLen);
    head.ChkSum = PktHeadChkSum(head);
    PutHead(host, head);
    std::vector<std::uint8_t> wire = host;
    PktBodyToWire(wire);
    PktHeadToWire(wire);
    if (!ParseWirePkt(wire) || wire != host) std::abort();
    return 0;
}
