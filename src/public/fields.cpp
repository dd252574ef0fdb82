// Field readers of 'key = value # comment' lines.
//
// Every reader writes at most its maximum characters and a NUL, so a fixed
// field of maximum + 1 bytes is never overrun.
#include "public/text.h"

#include <climits>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* text) {
    while (IsBlank(*text)) ++text;
    return text;
}

// The end of a value: the end of the text or the stop character.
bool AtEnd(const char* at, char stop) { return *at == '\0' || *at == stop; }

// The text after the first '=', or null when the line has none.
const char* AfterEquals(const char* line) {
    if (line == nullptr) return nullptr;
    const char* equals = std::strchr(line, '=');
    return equals == nullptr ? nullptr : equals + 1;
}

int DigitValue(char c, int base) {
    int value = base;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Reads an optional sign and digits up to the first other character or the
// stop character; no digits read as 0. The magnitude saturates at `limit`
// instead of overflowing.
unsigned long long ReadNumber(const char* at, char stop, int base, unsigned long long limit,
                              bool* negative) {
    *negative = false;
    if (!AtEnd(at, stop) && (*at == '+' || *at == '-')) {
        *negative = *at == '-';
        ++at;
    }
    if (base == 16 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') &&
        !AtEnd(at + 2, stop) && DigitValue(at[2], 16) >= 0) {
        at += 2;
    }
    unsigned long long magnitude = 0;
    for (; !AtEnd(at, stop); ++at) {
        const int digit = DigitValue(*at, base);
        if (digit < 0) break;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) magnitude = limit;
    }
    return magnitude;
}

}  // namespace

extern "C" {

int BufGetValue(const char* text, char* output, int maximum, char stop) {
    if (text == nullptr || output == nullptr) return -1;
    if (maximum < 0) maximum = 0;
    const char* at = SkipBlanks(text);
    int copied = 0;
    int kept = 0;  // length up to the last non-blank character copied
    for (; copied < maximum && !AtEnd(at, stop); ++at) {
        output[copied++] = *at;
        if (!IsBlank(*at)) kept = copied;
    }
    output[kept] = '\0';
    for (; !AtEnd(at, stop); ++at) {
        if (!IsBlank(*at)) return -1;
    }
    return 0;
}

int DefBufGetValue(const char* line, char* output, int maximum, char stop) {
    const char* value = AfterEquals(line);
    if (value == nullptr) {
        if (output != nullptr) output[0] = '\0';
        return -1;
    }
    return BufGetValue(value, output, maximum, stop);
}

char* DefBufGetValueLoc(const char* line) {
    const char* value = AfterEquals(line);
    return value == nullptr ? nullptr : const_cast<char*>(SkipBlanks(value));
}

int BufGetString(const char* text, char* output, int maximum, char stop) {
    if (text == nullptr || output == nullptr) return -1;
    if (maximum < 0) maximum = 0;
    const char* at = SkipBlanks(text);
    int copied = 0;
    for (; !AtEnd(at, stop) && !IsBlank(*at); ++at) {
        if (copied == maximum) {
            output[copied] = '\0';
            return -1;
        }
        output[copied++] = *at;
    }
    output[copied] = '\0';
    return 0;
}

int DefBufGetString(const char* line, char* output, int maximum, char stop) {
    const char* value = AfterEquals(line);
    if (value == nullptr) {
        if (output != nullptr) output[0] = '\0';
        return -1;
    }
    return BufGetString(value, output, maximum, stop);
}

int BufGetChar(const char* text, char* output, char stop) {
    if (text == nullptr || output == nullptr) return -1;
    const char* at = SkipBlanks(text);
    if (AtEnd(at, stop)) return -1;
    *output = *at;
    return 0;
}

int DefBufGetChar(const char* line, char* output, char stop) {
    const char* value = AfterEquals(line);
    return value == nullptr ? -1 : BufGetChar(value, output, stop);
}

int BufGetInt(const char* text, int* output, char stop) {
    if (text == nullptr || output == nullptr) return -1;
    const char* at = SkipBlanks(text);
    if (AtEnd(at, stop)) return -1;
    // Read as atoi reads, but an out-of-range number is clamped to the int
    // range rather than overflowing.
    bool negative = false;
    const auto limit = static_cast<unsigned long long>(INT_MAX) + 1;
    const unsigned long long magnitude = ReadNumber(at, stop, 10, limit, &negative);
    if (negative) {
        *output = magnitude == limit ? INT_MIN : -static_cast<int>(magnitude);
    } else {
        *output = magnitude >= limit ? INT_MAX : static_cast<int>(magnitude);
    }
    return 0;
}

int DefBufGetInt(const char* line, int* output, char stop) {
    const char* value = AfterEquals(line);
    return value == nullptr ? -1 : BufGetInt(value, output, stop);
}

int BufGetXInt(const char* text, int* output, char stop) {
    if (text == nullptr || output == nullptr) return -1;
    const char* at = SkipBlanks(text);
    if (AtEnd(at, stop)) return -1;
    // Read as "%x" reads: the 32 bits of the number (masks such as
    // FFFFFFFF are common), an optional "0x" and sign; larger numbers
    // saturate at FFFFFFFF.
    bool negative = false;
    const auto bits = static_cast<uint32_t>(ReadNumber(at, stop, 16, UINT32_MAX, &negative));
    const uint32_t value = negative ? 0u - bits : bits;
    std::memcpy(output, &value, sizeof value);
    return 0;
}

int DefBufGetXInt(const char* line, int* output, char stop) {
    const char* value = AfterEquals(line);
    return value == nullptr ? -1 : BufGetXInt(value, output, stop);
}

}  // extern "C"
