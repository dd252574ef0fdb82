// The monitor's trace bits: a line of zormoni.dbg is written when its bit
// is set in the node's DebugMode (and its level is within DebugLevel). The
// node layer's bits (node/log.h) come on top; the round itself traces with
// kDbgAttach.
#pragma once

inline constexpr int kDbgDyCon = 0x2;   // on-demand connections of up-node lines
inline constexpr int kDbgMoni = 0x200;  // the monitor's own steps: programs started, signalled, cleared
