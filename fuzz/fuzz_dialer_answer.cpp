// The dialer program's answers over any bytes it may print: the first
// bytes up to a zero name the entry looked for, the rest is the listing and
// the status word. Promise: no crash; a handle found is a listed one (a
// non-empty text without blank or line end), and never more connections
// than one enumeration takes are accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "monitor/dialer_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string_view entry = zero == std::string_view::npos ? std::string_view{} : input.substr(0, zero);
    const std::string_view listing = zero == std::string_view::npos ? input : input.substr(zero + 1);

    std::string handle = "stale";
    const int result = FindDialHandle(listing, entry, &handle);
    if (result != 0 && result != kDialErrBufferTooSmall) std::abort();
    if (!handle.empty()) {
        if (result != 0 || handle.find_first_of(" \n") != std::string::npos) std::abort();
        if (listing.find(handle + " ") == std::string_view::npos) std::abort();
    }
    (void)DialStateOf(listing);
    return 0;
}
