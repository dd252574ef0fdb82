// The library's one open configuration: whether one is open and whether a
// call has changed it since it was opened.
#pragma once

#include <cstdint>

bool ConfIsOpen();
bool ConfIsModified();
void ConfSetOpen();
void ConfSetModified();

// Releases the loaded records (the record freer) and closes; 0.
std::int32_t ConfRelease();
