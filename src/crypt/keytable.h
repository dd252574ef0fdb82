// The key table of a call, derived from the caller's key text (a queue name
// or a message's body key). Nothing is stored: every call derives it again.
#pragma once

#include "crypt/cipher.h"

// Only the first kKeyTextMax characters of a key text count, and a blank
// among them ends it, so "queue1", "queue1 extra" and "queue1" padded with
// blanks to a fixed field all give the same table.
inline constexpr int kKeyTextMax = 20;

// Never fails: every key text, the empty one included, gives a table. The
// text is read up to its NUL or kKeyTextMax bytes, whichever comes first.
KeyHalf DeriveKeyHalf(const char* keyText);
