// The texts of the client API's error numbers (zor_getErr).
#pragma once

#include "api/zorapi.h"

struct ZorErrEntry {
    int number;
    const char* text;
};

extern const ZorErrEntry ZorErrTable[];
extern const int ZorErrTableSize;

// The text of every number the table does not hold (the blank belongs to it).
inline constexpr const char* kZorErrUnknown = "There is no the zorerror ";
// The longest text with its terminator: what a caller's buffer must hold.
inline constexpr int kZorErrTextSize = 29;

const char* ZorErrText(int number);
