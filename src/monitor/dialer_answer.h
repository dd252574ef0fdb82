// Reading what the dialer program prints (monitor/dialer.h): no process,
// no log, so that any text it may print can be tried against it.
#pragma once

#include <string>
#include <string_view>

// Connections one enumeration takes; more is error kDialErrBufferTooSmall.
inline constexpr int kDialMaxConnections = 30;
inline constexpr int kDialErrBufferTooSmall = 603;

// The first line of text, without its line end and trailing blanks.
std::string FirstLine(std::string_view text);

// From the "list" output (lines "HANDLE ENTRY"; lines without a blank are
// skipped), the handle of entry's connection, the last one when several
// are listed; empty when none. 0, or kDialErrBufferTooSmall when more
// connections are listed than one enumeration takes.
int FindDialHandle(std::string_view listing, std::string_view entry, std::string* handle);

// What a "status" word says.
enum class DialState { kConnected, kConnecting, kPasswordExpired, kDisconnected, kUnknown };
DialState DialStateOf(std::string_view statusOutput);
