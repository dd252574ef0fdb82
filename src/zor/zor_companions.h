// The companion programs that a node's configuration turns on (supervision
// agent, publish/subscribe broker, client broker) and the start command's
// wait until each has announced itself up: a start whose companion does not
// come up has failed.
#pragma once

#include <array>
#include <string>

#include "platform/named_event.h"

struct Companion {
    const char* Name = "";
    char Tag = 0;   // of its up event (AnnounceProgramUp)
    int Slot = -1;  // in the kernel's program table; -1: it has none
    bool On = false;
    platform::NamedEvent Up;
};

using Companions = std::array<Companion, 3>;

// With the node's objects attached: marks the companions the kernel will
// start and creates their up events. False (logged) when an event cannot be
// made.
bool PrepareCompanions(Companions* companions);

// After the kernel announced the node up: waits until every companion that
// is on has announced itself, while it runs (and the kernel runs) and for at
// most limitMs each. Empty when all came up, else the name of the first that
// did not (logged).
std::string WaitForCompanions(Companions& companions, int kernelPid, std::int32_t kernelSince, int limitMs);
