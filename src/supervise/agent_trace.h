// The supervision agent's trace bits: a line of zorsupervise.dbg is written
// when its bit is set in the node's DebugMode (and its level is within
// DebugLevel). The node layer's bits (node/log.h) come on top.
#pragma once

inline constexpr int kDbgAgent = 0x1;   // stations served and closed
