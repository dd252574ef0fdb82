// A thin client's request groups through the packet state machine, cut into
// packets of any sizes: bytes 0-1 give the first packet's length (big-endian),
// byte 2 the size of the later packets, the rest is the group. Nothing may
// fault; a group is taken only when its packets added up to it, and a put's
// content never holds more than its declared length.
#include <cstdint>
#include <span>

#include "clibroker/thin_packet.h"
#include "fuzz_node_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    FuzzNodeEnv();
    const std::size_t first = std::size_t{data[0]} << 8 | data[1];
    const std::size_t later = std::size_t{data[2]} + 1;
    const std::span<const std::uint8_t> group(data + 3, size - 3);
    clibroker::ThinPacket packet;
    if (packet.AnalyzeBegin(static_cast<std::int64_t>(group.size())) != 0) FuzzFail("a group cannot begin");
    std::size_t at = 0;
    bool taken = true;
    for (std::size_t n = std::min(std::max<std::size_t>(first, 1), group.size()); at < group.size() && taken;
         at += n, n = std::min(later, group.size() - at))
        taken = packet.Analyze(group.subspan(at, n)) == 0;
    if (taken && packet.AnalyzeEnd() == 0) {
        if (packet.request() == nullptr) FuzzFail("a group was taken without a request");
        const MsgContent& content = packet.content();
        if (content.InUse && content.ValueSize > content.FullSize) FuzzFail("a content holds more than declared");
    }
    packet.Close();
    return 0;
}
