// Text that came from outside (a peer node, a station, a client) made fit
// for one log line: every control character becomes "\xNN", so that no
// name can end a line or forge the next one. Other bytes stay as they are
// (a path may hold backslashes, a name UTF-8).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

std::string LogSafe(std::string_view text);

// A fixed field of a record: read up to its first NUL, never past its end.
template <std::size_t N>
std::string LogSafeField(const char (&field)[N]) {
    return LogSafe({field, strnlen(field, N)});
}
