// Fixed text fields of records that came from a peer: read only within the
// field, whether or not the peer ended the text with a NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

// The text of a field: up to its first NUL, or the whole field.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// A NUL-terminated copy of a field's text, for calls that take a C string.
template <std::size_t N>
std::array<char, N + 1> TerminatedText(const char (&field)[N]) {
    std::array<char, N + 1> text{};
    const std::string_view view = FieldText(field);
    std::memcpy(text.data(), view.data(), view.size());
    return text;
}
