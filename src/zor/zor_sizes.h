// The header words and byte sizes of a node's segments, from its loaded
// configuration. The start command creates the segments from these headers
// and the size tool prints them: one computation serves both.
#pragma once

#include <cstdint>

#include "node/bqs.h"
#include "node/layout.h"

struct NodeShmHeads {
    KrnlShmHead Krnl{};
    ApiShmHead Api{};
    MsgShmHead Msg{};
    BqsInsCounts Bqs{};          // the one buffer-queue instance of QIN, QOUT and QAUX
    std::int64_t BqsInsSize = 0;
};

// Fills every header word, the lengths included, from the loaded
// configuration whose System record is sys (the start command's options
// already applied). GateWay goes off in sys when no cluster queue is
// configured. Counts are summed in 64 bits: 0, or -1 (logged) when a count
// is negative or beyond 2^31 - 1, a segment would be larger than 2^31 - 1
// bytes, or the cluster tables cannot be counted.
int BuildShmHeads(System* sys, NodeShmHeads* out);

// Byte size of a segment laid out from its header; -1 when the header
// cannot describe a segment of at most 2^31 - 1 bytes.
std::int64_t ComputeKrnlShmSize(const KrnlShmHead& head);
std::int64_t ComputeApiShmSize(const ApiShmHead& head);
// defaultQueNum is KrnlShmHead word 4.
std::int64_t ComputeMsgShmSize(const MsgShmHead& head, std::int32_t defaultQueNum);
