// Texts of fixed fields. Callers' records may hold anything, so every text is
// read only inside its field, and a text that does not fit where it goes is
// refused rather than cut.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// The text of a fixed field: up to its first NUL, at most the whole field.
template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// A caller's NUL-terminated argument, read no further than limit bytes.
inline std::string_view ArgView(const char* text, std::size_t limit) { return {text, strnlen(text, limit)}; }

// Stores a text into a fixed field, the rest of the field cleared; false (the
// field untouched) when the text and its NUL do not fit.
template <std::size_t N>
bool StoreText(char (&to)[N], std::string_view text) {
    if (text.size() >= N) return false;
    std::memset(to, 0, N);
    std::memcpy(to, text.data(), text.size());
    return true;
}

// A caller's field into a configuration field; false when the caller's field
// has no NUL or the text does not fit.
template <std::size_t N, std::size_t M>
bool CopyTextIn(char (&to)[N], const char (&from)[M]) {
    std::string_view text = FieldView(from);
    return text.size() < M && StoreText(to, text);
}

// A configuration field into a caller's field, cut to what the caller's
// field holds.
template <std::size_t N, std::size_t M>
void CopyTextOut(char (&to)[N], const char (&from)[M]) {
    std::string_view text = FieldView(from);
    if (text.size() >= N) text = text.substr(0, N - 1);
    StoreText(to, text);
}
