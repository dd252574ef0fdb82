// Small text routines shared by every program.
#include "public/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What zor_trim removes: carriage returns stay, so that a caller can still
// see that a line came from a CR LF file.
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

extern "C" {

char* StrRFillChr(char* text, int width, char fill) {
    if (text == nullptr || width <= 0) return text;
    const size_t length = std::strlen(text);
    const auto target = static_cast<size_t>(width);
    if (length >= target) return text;
    std::fill(text + length, text + target, fill);
    text[target] = '\0';
    return text;
}

char* StrRCutChr(char* text, int length, char ch) {
    if (text == nullptr) return text;
    if (length <= 0) {
        text[0] = '\0';
        return text;
    }
    // Never writes past the text's own end: a text shorter than the length
    // without the character stays as it is.
    for (int i = 0; i < length; ++i) {
        if (text[i] == '\0') return text;
        if (text[i] == ch) {
            text[i] = '\0';
            return text;
        }
    }
    text[length] = '\0';
    return text;
}

void xField(const void* source, void* destination, int n) {
    if (source == nullptr || destination == nullptr || n <= 0) return;
    // Copy first, then reverse, so that overlapping or identical fields work.
    auto* out = static_cast<char*>(destination);
    std::memmove(out, source, static_cast<size_t>(n));
    std::reverse(out, out + n);
}

char* StrDelFrmFstSpace(char* text) {
    if (text == nullptr) return text;
    char* at = text;
    while (*at != '\0' && !IsBlank(*at)) ++at;
    *at = '\0';
    return text;
}

char* StrJumpSpace(const char* text) {
    if (text == nullptr) return nullptr;
    while (IsBlank(*text)) ++text;
    return const_cast<char*>(text);
}

char* CheckLineNull(const char* line) {
    if (line == nullptr) return nullptr;
    char* first = StrJumpSpace(line);
    if (*first == '\0' || *first == '#') return nullptr;
    return first;
}

int zor_trim(char* text) {
    if (text == nullptr) return -1;
    std::string_view view(text);
    const size_t first = view.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        text[0] = '\0';
        return 0;
    }
    size_t last = view.size();
    while (IsTrimmed(text[last - 1])) --last;
    const size_t length = last - first;
    std::memmove(text, text + first, length);
    text[length] = '\0';
    return static_cast<int>(length);
}

uint32_t xL(uint32_t value) { return __builtin_bswap32(value); }

uint16_t xS(uint16_t value) { return __builtin_bswap16(value); }

char* JumpLoc(const char* text, int n) {
    if (text == nullptr) return nullptr;
    if (n <= 0) return const_cast<char*>(text);
    while (IsWhite(*text)) ++text;
    for (int word = 0; word < n && *text != '\0'; ++word) {
        while (*text != '\0' && !IsWhite(*text)) ++text;
        while (IsWhite(*text)) ++text;
    }
    return const_cast<char*>(text);
}

char* ReplaceEnvInStr(char* text, char delimiter) {
    if (text == nullptr) return nullptr;
    const std::string_view source(text);
    std::string result;
    size_t at = 0;
    while (at < source.size()) {
        const size_t open = source.find(delimiter, at);
        const size_t close =
            open == std::string_view::npos ? open : source.find(delimiter, open + 1);
        if (close == std::string_view::npos) {
            // No complete delimiter-NAME-delimiter left: the rest stays as it is.
            result.append(source.substr(at));
            break;
        }
        result.append(source.substr(at, open - at));
        const std::string name(source.substr(open + 1, close - open - 1));
        if (const char* value = std::getenv(name.c_str())) result.append(value);
        at = close + 1;
    }
    if (result.size() >= static_cast<size_t>(kReplaceEnvBufSize)) return nullptr;
    std::memcpy(text, result.c_str(), result.size() + 1);
    return text;
}

int StrMatch(const char* pattern, const char* name, int n) {
    if (pattern == nullptr || name == nullptr) return -1;
    // Names are fixed fields filled with zeros after the text: past a NUL
    // every character counts as zero, and nothing beyond it is read.
    bool patternEnded = false;
    bool nameEnded = false;
    for (int i = 0; i < n; ++i) {
        const char p = patternEnded ? '\0' : pattern[i];
        const char c = nameEnded ? '\0' : name[i];
        patternEnded = p == '\0';
        nameEnded = c == '\0';
        if (p == '*') return 0;
        if (p == '?') continue;
        if (p != c) return -1;
        if (p == '\0') return 0;
    }
    return 0;
}

}  // extern "C"
