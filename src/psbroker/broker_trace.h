// The publish/subscribe broker's trace bits: a line of zorpsbroker.dbg is
// written when its bit is set in the node's DebugMode (and its level is
// within DebugLevel). The node layer's bits (node/log.h) and the bits of the
// receive-queue operations it runs (kernel/kernel_trace.h) come on top.
#pragma once

inline constexpr int kDbgTopic = 0x10;  // the topic tree: reload and requests
