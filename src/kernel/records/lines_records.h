// The line tables of the kernel segment: one SIP record and one pair of
// line states per line, and one ANP row per adjacent node.
//
// The status tool and the monitor read these rows from their own processes
// (the monitor also writes the ANP tag byte), so the byte layout is the
// contract. Little-endian. The kernel segment holds U + D + 5 rows of SIP,
// ANP and line states: line 0 listens, lines 1..U are the up nodes in
// configuration order, the remaining D + 4 are down-node slots handed out at
// accept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/config_records.h"
#include "node/layout.h"
#include "public/lists.h"

// Down-node slots beyond the configured down nodes.
inline constexpr int kSpareDnLines = 4;

// SIP stats: the line state.
inline constexpr std::uint8_t SIP_FREE = 0;            // down-node slot free
inline constexpr std::uint8_t SIP_INITIAL = 1;         // as created; a down-node slot here is free
inline constexpr std::uint8_t SIP_CONNECTED = 2;       // registered: beats and messages flow
inline constexpr std::uint8_t SIP_DISCONNECTED = 3;    // up-node line closed, reconnect pending
inline constexpr std::uint8_t SIP_CONNECTING = 4;      // non-blocking connect in progress
inline constexpr std::uint8_t SIP_REGISTERING = 5;     // security exchange or registration
inline constexpr std::uint8_t SIP_STOPPED = 6;         // rejected: not tried again until restart
inline constexpr std::uint8_t SIP_SPECIAL_TEST = 7;    // under test after a block time-out

// LineType codes of on-demand lines; every other code is a permanent line.
inline constexpr char kLineTypeDycon = '2';
inline constexpr char kLineTypeDial = '3';

// SecExitDefine bits.
inline constexpr std::int32_t kSecNetSec = 1;     // security exchange before registration
inline constexpr std::int32_t kSecTransSec = 2;   // data exit on every message block
inline constexpr std::int32_t kSecApiSec = 4;     // used by the client API only

// Hook slots of a line, in slot order. The Part's slot numbers are index + 1.
enum class SipHookSlot : int {
    BeforeInitConnect, AfterInitConnect, AfterConnectSuc, AfterConnectFail,
    BeforeInitReg, AfterInitReg, AfterRegSuc, AfterRegFail,
    BeforeHandleConnect, AfterHandleConnect, BeforeHandleReg, AfterHandleReg,
    BeforeSndBeat, AfterSndBeat, BeforeHandleBeat, AfterHandleBeat, Count
};
inline constexpr int kSipHookSlots = static_cast<int>(SipHookSlot::Count);

// A peer's IPv4 socket address as the socket layer gives it: family in host
// order, port and address in network order, eight zero bytes.
struct SipSockAddr {
    std::uint16_t Family;
    std::uint8_t Port[2];
    std::uint8_t Addr[4];
    std::uint8_t Zero[8];
};
static_assert(sizeof(SipSockAddr) == 16);
static_assert(offsetof(SipSockAddr, Family) == 0 && offsetof(SipSockAddr, Port) == 2 &&
              offsetof(SipSockAddr, Addr) == 4 && offsetof(SipSockAddr, Zero) == 8);

// One line. Countdowns are whole seconds: -1 off, 0 due.
struct SIP {
    std::int32_t FailFlag;                  // +0   1 stops an up-node line for good
    std::uint32_t sockid;                   // +4   0 when the line has no socket
    SipSockAddr SockAddr;                   // +8
    std::uint8_t Reserved24;                // +24
    std::uint8_t stats;                     // +25  SIP_FREE .. SIP_SPECIAL_TEST
    char LineType;                          // +26
    std::uint8_t Reserved27;                // +27
    std::int32_t SecExitDefine;             // +28  kSec* bits in force, 0 none
    std::int32_t Beattimev;                 // +32  beat interval, -1 none
    std::int32_t Deadtimev;                 // +36  silence allowed
    std::int32_t ConnTime;                  // +40  up-node lines: connect and registration limit
    std::int32_t ConnWaitTime;              // +44  up-node lines: wait before reconnecting
    std::int32_t AnpIdx;                    // +48  ANP row of the peer, -1 none
    char PeerName[kNodeNameSize];           // +52  empty for a free down-node slot
    std::uint8_t Reserved73[3];             // +73
    std::int32_t RemTimeToSnd;              // +76  beat countdown; reconnect countdown without socket
    std::int32_t RemTimeToFail;             // +80  dead countdown
    std::int32_t MaxUnitNum;                // +84
    std::int32_t MaxSndBlockNum;            // +88  packets per scheduling pass
    std::int32_t MaxRcvBlockNum;            // +92  packets read per main-loop pass
    std::int32_t SystemSndBufSize;          // +96  0 keeps the system's
    std::int32_t SystemRcvBufSize;          // +100
    std::int32_t CurSndWinIdx;              // +104 -2
    LinkHead SndWinLinkHandle;              // +108 over the send windows; set up, not used
    LinkHead SndAcksLinkHandle;             // +140 received messages still owed an acknowledgement
    std::int32_t BlockNumRcved;             // +172
    std::int32_t BlockNumSent;              // +176 packets sent in the current pass
    std::int32_t WholeFlag;                 // +180 1 whole packet buffered, 2 first part of one
    std::int32_t RoutedOccupyingSndWinIdx;  // +184 always -2
    std::int32_t WriteDetectFlag;           // +188 1 while a packet is partly unsent
    std::int32_t NeedTestLine;              // +192 1 asks for a beat request next tick
    // Hooks are kernel-process functions: each slot holds a handle into the
    // kernel's hook table, 0 for no hook.
    std::int32_t SipHook[kSipHookSlots];    // +196
    std::uint32_t HookArg;                  // +260 second argument of every hook
    std::uint32_t HookResult;               // +264 result of the last hook called
};
static_assert(sizeof(SIP) == kSipSize);
static_assert(offsetof(SIP, FailFlag) == 0 && offsetof(SIP, sockid) == 4 &&
              offsetof(SIP, SockAddr) == 8 && offsetof(SIP, Reserved24) == 24 &&
              offsetof(SIP, stats) == 25 && offsetof(SIP, LineType) == 26 &&
              offsetof(SIP, Reserved27) == 27 && offsetof(SIP, SecExitDefine) == 28 &&
              offsetof(SIP, Beattimev) == 32 && offsetof(SIP, Deadtimev) == 36 &&
              offsetof(SIP, ConnTime) == 40 && offsetof(SIP, ConnWaitTime) == 44 &&
              offsetof(SIP, AnpIdx) == 48 && offsetof(SIP, PeerName) == 52 &&
              offsetof(SIP, Reserved73) == 73 && offsetof(SIP, RemTimeToSnd) == 76 &&
              offsetof(SIP, RemTimeToFail) == 80 && offsetof(SIP, MaxUnitNum) == 84 &&
              offsetof(SIP, MaxSndBlockNum) == 88 && offsetof(SIP, MaxRcvBlockNum) == 92 &&
              offsetof(SIP, SystemSndBufSize) == 96 && offsetof(SIP, SystemRcvBufSize) == 100 &&
              offsetof(SIP, CurSndWinIdx) == 104 && offsetof(SIP, SndWinLinkHandle) == 108 &&
              offsetof(SIP, SndAcksLinkHandle) == 140 && offsetof(SIP, BlockNumRcved) == 172 &&
              offsetof(SIP, BlockNumSent) == 176 && offsetof(SIP, WholeFlag) == 180 &&
              offsetof(SIP, RoutedOccupyingSndWinIdx) == 184 &&
              offsetof(SIP, WriteDetectFlag) == 188 && offsetof(SIP, NeedTestLine) == 192 &&
              offsetof(SIP, SipHook) == 196 && offsetof(SIP, HookArg) == 260 &&
              offsetof(SIP, HookResult) == 264);

// ANP tag: on-demand control of an up-node line, shared with the monitor.
// It only moves 1 -> 2 (monitor) -> 3 (kernel) -> 0 or 1 (monitor).
inline constexpr std::uint8_t kAnpTagIdle = 0;          // left alone
inline constexpr std::uint8_t kAnpTagKeep = 1;          // kept connected
inline constexpr std::uint8_t kAnpTagCloseAsked = 2;    // the monitor asks for a close
inline constexpr std::uint8_t kAnpTagClosed = 3;        // the kernel closed it

// One adjacent node (status-tool title ACTNODE). Row 0 is the node itself,
// rows 1..U the up nodes, then the down nodes. stats uses the SIP values
// 1, 2, 3 and 5.
struct ANP {
    std::uint8_t free;              // +0  not used by the kernel
    std::uint8_t tag;               // +1
    std::uint8_t nodetype;          // +2  not used by the kernel
    std::uint8_t stats;             // +3
    char name[kNodeNameSize];       // +4
    char Alias[kAliasSize];         // +25 first byte cleared when the row loses its line
    std::uint8_t Reserved38[2];     // +38
    std::int32_t index;             // +40 line of the node, -1 none
};
static_assert(sizeof(ANP) == kAnpSize);
static_assert(offsetof(ANP, free) == 0 && offsetof(ANP, tag) == 1 &&
              offsetof(ANP, nodetype) == 2 && offsetof(ANP, stats) == 3 &&
              offsetof(ANP, name) == 4 && offsetof(ANP, Alias) == 25 &&
              offsetof(ANP, Reserved38) == 38 && offsetof(ANP, index) == 40);

// Receive side of a line's framing: how much of the packet in the line's
// receive buffer has arrived.
struct LineRcvState {
    std::uint16_t Received;      // +0 bytes in the receive buffer
    std::uint16_t Reserved2;     // +2
    std::uint32_t ReadyFlag;     // +4 1 while a whole packet waits for dispatch
    std::int32_t Reserved8;      // +8
    std::int32_t Reserved12;     // +12
};
static_assert(sizeof(LineRcvState) == kLineRcvStateSize);
static_assert(offsetof(LineRcvState, Received) == 0 && offsetof(LineRcvState, Reserved2) == 2 &&
              offsetof(LineRcvState, ReadyFlag) == 4 && offsetof(LineRcvState, Reserved8) == 8 &&
              offsetof(LineRcvState, Reserved12) == 12);

// Send side: the packet in the line's send buffer. The buffer is free when
// Sent equals Length.
struct LineSndState {
    std::uint16_t Length;        // +0 bytes of the buffered packet
    std::uint16_t Sent;          // +2 bytes of it already sent
    std::uint16_t BufSize;       // +4 10000 once the line has opened
    std::uint16_t Reserved6;     // +6
    std::int32_t Reserved8;      // +8
    std::int32_t Reserved12;     // +12
    std::int32_t Reserved16;     // +16
};
static_assert(sizeof(LineSndState) == kLineSndStateSize);
static_assert(offsetof(LineSndState, Length) == 0 && offsetof(LineSndState, Sent) == 2 &&
              offsetof(LineSndState, BufSize) == 4 && offsetof(LineSndState, Reserved6) == 6 &&
              offsetof(LineSndState, Reserved8) == 8 && offsetof(LineSndState, Reserved12) == 12 &&
              offsetof(LineSndState, Reserved16) == 16);
