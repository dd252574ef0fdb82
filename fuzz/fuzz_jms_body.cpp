// JMS message bodies as a JMS client or an application may send them: the
// reader must stay inside the body whatever its fields claim.
#include <cstddef>
#include <cstdint>
#include <span>

#include "api/jms_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JmsParsed parsed;
    if (ParseJmsBody(std::span<const char>(reinterpret_cast<const char*>(data), size), &parsed) == JmsParse::Ok &&
        (parsed.payload.data() < reinterpret_cast<const char*>(data) ||
         parsed.payload.data() + parsed.payload.size() > reinterpret_cast<const char*>(data) + size))
        __builtin_trap();
    return 0;
}
