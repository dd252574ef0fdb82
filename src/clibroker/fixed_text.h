// Texts into the fixed character fields of records: cut to the field,
// always NUL-terminated, the rest zeroed.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

template <std::size_t N>
void CopyField(char (&to)[N], std::string_view from) {
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    std::memset(to + n, 0, N - n);
}
