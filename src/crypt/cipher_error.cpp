/*
 * Turns an operation code and a reason code into two fixed text lines, writes them to standard
 * output and appends them to a buffer that each thread owns. Codes without a text of their own get
 * a general line, so a report always has both lines. CipherErrorText returns a view into that
 * buffer, not a copy, so the same thread's next CipherError can change what it shows.
 */
#include "crypt/cipher_error.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

std::string_view OperationText(int operation) {
    switch (operation) {
    case kOpDecryptFinal: return "Error: CIPHER_decrypt_final() call fail.\n";
    default: return "Error: cipher call fail.\n";
    }
}

std::string_view ReasonText(int reason) {
    switch (reason) {
    case kReasonBadDecrypt: return "Reason: Bad decrypt.\n";
    case kReasonWrongFinalBlockLength: return "Reason: Wrong final block length.\n";
    default: return "Reason: Unknown.\n";
    }
}

struct ErrorText {
    std::array<char, kCipherErrorTextSize> text{};
    std::size_t used = 0;

    void Append(std::string_view part) {
        // Clips the part to the room left, so used never passes the end: with 4090 bytes used, a
        // 21-byte part keeps 6.
        part = part.substr(0, text.size() - used);
        used = static_cast<std::size_t>(std::copy(part.begin(), part.end(), text.begin() + used) - text.begin());
    }
};

thread_local ErrorText tErrorText;

}  // namespace

void CipherError(int operation, int reason) {
    const std::string_view op = OperationText(operation);
    const std::string_view why = ReasonText(reason);

    // One lock for both lines, so texts of two threads do not interleave.
    flockfile(stdout);
    std::fwrite(op.data(), 1, op.size(), stdout);
    std::fwrite(why.data(), 1, why.size(), stdout);
    std::fflush(stdout);
    funlockfile(stdout);

    ErrorText& kept = tErrorText;
    // Tested for both lines together, so a reason is never cut off from its operation.
    if (kept.used + op.size() + why.size() > kept.text.size()) kept.used = 0;
    kept.Append(op);
    kept.Append(why);
}

std::string_view CipherErrorText() {
    return {tErrorText.text.data(), tErrorText.used};
}
