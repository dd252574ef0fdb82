// Text from one character set to another (glibc's iconv), header-only so
// that programs which link nothing else of the system can use it.
#pragma once

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

// How many bytes (at least one) an unconvertible sequence at the start of
// the rest of the input spans.
using CharsetSkip = std::size_t (*)(std::string_view rest);

// Converts in; every sequence that is invalid or has no counterpart in
// `to` becomes replacement and is passed over by skip. Empty when iconv
// knows no such conversion. One descriptor per call: descriptors keep
// state, so they are not shared between threads.
inline std::optional<std::string> ConvertCharset(std::string_view in, const char* to, const char* from,
                                                 std::string_view replacement, CharsetSkip skip) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char buffer[256];
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        const std::size_t n = std::min(inLeft, std::max<std::size_t>(1, skip(std::string_view(inPtr, inLeft))));
        out += replacement;
        inPtr += n;
        inLeft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}
