// What the broker takes from its node's kernel at start: read from the
// kernel's control area, which is then let go again.
#pragma once

#include <cstdint>
#include <string>

namespace clibroker {

struct NodeValues {
    std::int32_t listenPort = 0;
    std::int32_t logSize = 0;
    std::int32_t timeV = 0;
    std::string localNodeName;
};

// 0; -1 when the node's kernel segment cannot be opened (the node is not
// running); -2 when it holds no usable control area.
int ReadNodeValues(NodeValues* out);

}  // namespace clibroker
