// What the security exchange and the exits read of the node's own name and
// configuration.
#pragma once

#include <array>

#include "node/config_records.h"

// LocalNodeName as a C string; empty while the kernel segment is not mapped.
std::array<char, kNodeNameSize> LocalNodeNameText();
// The configuration row of up-node line `line` (1 .. UpNodeNum); null for
// any other line.
const UpNodeRecord* UpNodeOfLine(int line);
