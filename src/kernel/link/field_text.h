// Fixed text fields of records that came from a peer: read only within the
// field, and the field's last byte always counts as its end (a name field
// holds at most N - 1 characters), whether or not the peer wrote a NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

// The text of a field: up to its first NUL, at most N - 1 characters.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    static_assert(N > 0);
    return {field, strnlen(field, N - 1)};
}

// A NUL-terminated copy of a field's text, for calls that take a C string.
template <std::size_t N>
std::array<char, N> TerminatedText(const char (&field)[N]) {
    std::array<char, N> text{};
    const std::string_view view = FieldText(field);
    std::memcpy(text.data(), view.data(), view.size());
    return text;
}
