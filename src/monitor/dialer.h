// The dial-up connections the monitor opens for DIAL lines.
//
// Linux has no dial-up service of its own: connections are made, watched
// and ended by a dialer program, the command line in ZORDIALER (default
// "zordialer", looked up beside zormoni and then in PATH; never run through
// a shell). The program is called once per operation:
//
//   <dialer> dial ENTRY USER    password on standard input; exits 0 once the
//                               dial has started (it need not wait for it)
//   <dialer> list               one line per active connection: HANDLE ENTRY
//   <dialer> status HANDLE      one word: connected, connecting,
//                               password-expired, disconnected
//   <dialer> hangup HANDLE      ends the connection
//
// A non-zero exit code is the operation's error number and the first line
// of standard error its text; exit code 6 means "no such handle". A call
// that runs longer than kDialerCallLimit is killed and counts as failed.
// Every failure is written to the error log; a password never is.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/dialer_answer.h"

// A connection as the dialer names it; empty for none.
using DialHandle = std::string;

inline constexpr auto kDialerCallLimit = std::chrono::seconds(10);

inline constexpr int kDialErrInvalidHandle = 6;
inline constexpr int kDialErrNoMemory = 8;
// The dialer could not be run, or was killed at the time limit.
inline constexpr int kDialErrNoDialer = 1;
inline constexpr int kDialErrEnumFailed = 1000;
inline constexpr int kDialErrNullHandle = 2000;

// Connection states (dialconnstate, dialstatus).
inline constexpr int kDialConnected = 0;
inline constexpr int kDialConnecting = 1;
inline constexpr int kDialEnded = -1;

// The dialer's argument vector before the operation's own arguments.
std::vector<std::string> DialerCommand();

// Starts dialling entry as user without waiting for the connection. 0, or
// the error number; *errorText gets the dialer's text with every occurrence
// of the password blotted out.
int DialStart(std::string_view entry, std::string_view user, std::string_view password, std::string* errorText);

// The handle of the active connection of entry (the last one listed when
// several are), empty when none. 0, or the error number.
int dialfindconn(std::string_view entry, DialHandle* handle);

// kDialConnected, kDialConnecting, kDialEnded (failed, ended, a state the
// dialer cannot tell, or the status call failed), or kDialErrNullHandle.
int dialconnstate(const DialHandle& handle);

// dialconnstate of entry's connection; kDialEnded when it has none,
// kDialErrEnumFailed when the connections cannot be listed.
int dialstatus(std::string_view entry);

// Ends one connection. 0, or the error number.
int dialhangupconn(const DialHandle& handle);

// Hangs entry's connection up while it is connected (a few tries at most).
// 0, or kDialErrEnumFailed when the connections cannot be listed.
int dialhangup(std::string_view entry);

// Ends entry's connection whatever its state (a dial that never completed
// included). 0 when none is left, or the error number.
int DialDrop(std::string_view entry);
