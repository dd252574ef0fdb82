// Names in the cluster tables' fixed fields: read up to the NUL and never
// past the field's last text byte, so that a field without its NUL compares
// and copies the same way; written cut to fit, zero behind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N - 1 && field[n] != '\0') ++n;
    return {field, n};
}

template <std::size_t N>
void PutFieldText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A caller's name (a C string): at most n bytes of it.
inline std::string_view NameText(const char* name, std::size_t n) {
    return name == nullptr ? std::string_view{} : std::string_view{name, strnlen(name, n)};
}
