// The key text of JMS payloads flagged for encryption (CryptFlag 4),
// shared with the JMS clients. ZORJMSKEY gives it, or ZORJMSKEYFILE names a
// file that holds it and that only its owner may read or write (mode 0600);
// otherwise the built-in default serves, and a warning says so (the key
// itself is never logged).
#pragma once

#include <string>

// Read once per process.
const std::string& JmsBodyKey();
