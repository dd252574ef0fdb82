// Copying names into the fixed fields of shared records.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most N - 1 bytes of the name and ends the field with a NUL: a
// fixed field is never overrun, and a longer name is cut.
template <std::size_t N>
void CopyField(char (&field)[N], const char* name) {
    const std::size_t n = strnlen(name, N - 1);
    std::memcpy(field, name, n);
    std::memset(field + n, 0, N - n);
}
