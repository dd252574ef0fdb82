// What the gateway's cluster control asks of the node link: lines to nodes,
// sending, the receiving side's handling of packets for this node, routing
// onward, the sender history that keeps the switch information, and the
// answers a receiver gives. The control reaches them only through these
// steps, so that its rules can be driven without sockets.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/link/link_wire.h"

struct ClusLinkSteps {
    // The line to an adjacent node that is connected or in test, else below 0.
    int (*LineOfNode)(const char* node);
    // Sends a whole packet (host form) on a line: 0 taken, 1 busy, below 0
    // failed.
    int (*Send)(int sipIdx, std::span<const std::uint8_t> packet);
    // A message packet for this node, handled by the receiving side.
    void (*ToMe)(int sipIdx, std::span<std::uint8_t> packet);
    // Routes a packet towards its dest: 0 on its way, else not.
    int (*Route)(int sipIdx, std::span<std::uint8_t> packet);
    // Answers a check packet addressed to this node in place, as its
    // receiver does (every entry's Result, RcvQIdx, RcvMsgDesIdx).
    void (*AnswerCheck)(int sipIdx, std::span<std::uint8_t> packet);
    // Returns a check packet at once as its answer (sub-type 3, swapped).
    void (*ReturnCheck)(int sipIdx, std::span<std::uint8_t> packet);
    // Answers a message block with an acknowledgement carrying ackCode
    // (sub-type 1, length 276, swapped).
    void (*RefuseBlock)(int sipIdx, std::span<std::uint8_t> packet, int ackCode);
    // The sender history record of (src, SndQName), taken when new; below
    // 0 on failure.
    int (*HistoryOf)(const UD_HEAD& head);
    // Writes a history record to its file: 0 or -1.
    int (*WriteHistory)(int rcvIdx);
};

// The steps in use; the kernel's own unless a test set others.
ClusLinkSteps& ClusLink();
// The kernel's own steps.
ClusLinkSteps KernelClusLink();
