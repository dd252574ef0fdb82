// The kernel's trace bits: a line of zord.dbg is written when its bit is
// set in the node's DebugMode (and its level is within DebugLevel). One bit
// turns on several areas; an operator picks areas by the bits listed here
// (the README prints this table). The node layer's bits (node/log.h) come
// on top. The receive-queue operations trace with the same bits in the
// publish/subscribe broker, which runs them too.
#pragma once

// 0x1: the process.
inline constexpr int kDbgStart = 0x1;      // start-up and companion programs
inline constexpr int kDbgTimer = 0x1;      // timer ticks
inline constexpr int kDbgReload = 0x1;     // receive queues reloaded from their files

// 0x4: application requests read from QOUT.
inline constexpr int kDbgQout = 0x4;

// 0x8: lines and the wire.
inline constexpr int kDbgLine = 0x8;       // line states, opening and hooks
inline constexpr int kDbgSock = 0x8;       // socket calls
inline constexpr int kDbgReg = 0x8;        // registration of adjacent nodes
inline constexpr int kDbgLink = 0x8;       // security sessions of a line
inline constexpr int kDbgBeat = 0x8;       // heartbeats
inline constexpr int kDbgLineMoni = 0x8;   // the lines' monitor
inline constexpr int kDbgPktRecv = 0x8;    // packets read off a line
inline constexpr int kDbgPktSend = 0x8;    // packets written to a line

// 0x10: the sending side.
inline constexpr int kDbgSched = 0x10;     // scheduling passes over the windows
inline constexpr int kDbgSlot = 0x10;      // send slots: loading and blocks
inline constexpr int kDbgSndRead = 0x10;   // reading messages from send queues
inline constexpr int kDbgSndMoni = 0x10;   // the send windows' monitor
inline constexpr int kDbgSys = 0x10;       // system packets
inline constexpr int kDbgCheck = 0x10;     // message checks and their answers
inline constexpr int kDbgRoute = 0x10;     // routed packets
inline constexpr int kDbgClus = 0x10;      // cluster gateway
inline constexpr int kDbgLoss = 0x10;      // what a lost line leaves behind

// 0x20: the receive history.
inline constexpr int kDbgHist = 0x20;

// 0x40: the receiving side and transactions.
inline constexpr int kDbgRcv = 0x40;       // message blocks received
inline constexpr int kDbgAck = 0x40;       // acknowledgements of sent blocks
inline constexpr int kDbgTrans = 0x40;     // transaction rows

// 0x80: reports.
inline constexpr int kDbgReport = 0x80;

// 0x200: getters waiting on receive queues.
inline constexpr int kDbgGetor = 0x200;
