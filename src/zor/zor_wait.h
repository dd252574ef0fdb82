// Waiting for a node event while the program that should set it still runs.
#pragma once

#include <functional>

#include "platform/named_event.h"

// Waits for the event in one-second steps while alive() holds: 0 when it was
// set, -1 when alive() failed first or the wait ran out (a negative limit
// waits without end).
int WaitWhileAlive(platform::NamedEvent& event, const std::function<bool()>& alive, int limitMs);
