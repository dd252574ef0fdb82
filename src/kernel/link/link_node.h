// What the link code reads of the node's own settings and configuration.
#pragma once

#include <array>

#include "node/config_records.h"

// LocalNodeName as a C string; empty while the kernel segment is not mapped.
std::array<char, kNodeNameSize> LocalNodeNameText();
// The System setting LargeMsgSize above 0: short packets travel padded.
bool SmallPacketMode();
// The configuration row of up-node line `line` (1 .. UpNodeNum); null for
// any other line.
const UpNodeRecord* UpNodeOfLine(int line);
