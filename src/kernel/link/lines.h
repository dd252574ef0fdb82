// The line layer of the kernel: the line rows (SIP) and adjacent-node rows
// (ANP) of the kernel segment, their countdowns, and closing lines. Line 0
// listens, lines 1..U are the up nodes, the rest are down-node slots.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "kernel/records/lines_records.h"
#include "kernel/requests/requests_tables.h"

// Rows (SipRow and AnpRow in requests_tables.h); nullptr for an index out of
// range or before the segment is mapped.
LineSndState* SndStateOf(int sipIdx);
LineRcvState* RcvStateOf(int sipIdx);
std::span<std::uint8_t> SndBufOf(int sipIdx);
std::span<std::uint8_t> RcvBufOf(int sipIdx);

int LineCount();
int UpNodeCount();
int DownNodeCount();
inline bool IsUpLine(int sipIdx) { return sipIdx >= 1 && sipIdx <= UpNodeCount(); }
inline bool IsDnLine(int sipIdx) { return sipIdx > UpNodeCount() && sipIdx < LineCount(); }
// Open: registered (2), under test (7) or logging in (5).
bool IsLineOpen(const SIP& sip);
bool IsRegistered(const SIP& sip);
// Permanent lines are beaten and timed out; on-demand ones are the monitor's.
bool IsPermanent(const SIP& sip);

// The peer name of a line as a bounded text, for log lines.
const char* PeerOf(const SIP& sip);

void SetBeatT(int sipIdx, std::int32_t seconds);
void SetRemT(int sipIdx, std::int32_t seconds);
void SetANP(int anpIdx, std::uint8_t stats, int sipIdx);
// ANP row 0..U+D whose name equals name, or -1.
int GetANPLoc(const char* name);

// "IP=a.b.c.d PORT=p" of a line's peer address.
const char* SockAddrToStr(const SipSockAddr& addr);

// Closes a line: what it carried is released, its socket closed, its rows
// reset for a reconnect (up lines) or a new peer (down slots); a registered
// line raises its line-lost report. code is only logged.
void CloseSockId(int sipIdx, int code);
int zor_lineonclose(int sipIdx);
// Resets the line's per-packet send and receive state as it opens.
int zor_lineonopen(int sipIdx);
void CheckBadSocket();
void CloseAllSocket();

// Whether the line's socket was ready in the last select.
bool IsSockReadable(int sipIdx);
bool IsSockWritable(int sipIdx);

// Up-node lines: starts a connect (or sets the reconnect countdown), and
// takes a completed connect to the login.
void InitConnUp(int sipIdx);
void DoConnUp(int sipIdx);

// The line layer's socket calls, with their log lines.
// A listening socket on port, or -1.
int InitListenSock(int port);
// Bytes moved; 0 when the call would block; -1 an error; rcvBlk -2 when the
// peer closed.
int rcvBlk(int sid, std::span<std::uint8_t> into);
int sndBlk(int sid, std::span<const std::uint8_t> from);
// How long the loop should keep looking at its sockets before it sleeps:
// a moment after bulk traffic on a line, else zero.
std::chrono::microseconds LineSpinBudget();
