// Text that came from outside (a peer node, a station, a client) made fit
// for one log line: every control character becomes "\xNN", so that no
// name can end a line or forge the next one. Other bytes stay as they are
// (a path may hold backslashes, a name UTF-8).
#pragma once

#include <cstdarg>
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

// printf-style formatting for the log writers: the format's own text stays
// as written, and what every %s and %c argument brings is passed through
// LogSafe. Any argument may be a peer's text, so the writer escapes them
// all and no call site can forget to.
std::string LogFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
