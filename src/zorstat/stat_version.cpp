/*
 * Reads a small Base64 text file and splits its content into a version and a name. ReadVersionFile
 * checks and loads the file, then passes the bytes to ParseVersionText, which decodes, trims and
 * divides them. Both return false with a finished message in *error and fill *out only on success.
 */
#include "zorstat/stat_version.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>


namespace {

// Bytes beyond this limit are not read, so the encoded text has to fit within it.
constexpr std::size_t kMaxVersionFile = 512;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
    // strchr also finds the terminator of the alphabet, so a zero byte would otherwise get the
    // value 64.
    const char* at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
    return at == nullptr ? -1 : static_cast<int>(at - kAlphabet);
}

// Both strings are passed each time; printf ignores arguments the format does not use, so formats
// with a single %s work too. Longer messages are cut at 1023 characters.
std::string Format(const char* format, const std::string& a, const std::string& b) {
    char text[1024];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Collects six bits per character and puts out a byte whenever eight are held. "MXxB" has the
// values 12, 23, 49 and 1: after the second, 12 bits are held and the upper eight give '1', then
// follow '|' and 'A', together "1|A".
std::string Base64Decode(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = ValueOf(c);
        if (value < 0) break;
        // Bits already put out are not cleared; they drift out at the top, and the mask below
        // keeps them out of the next byte.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xff);
        }
    }
    return out;
}

bool ParseVersionText(std::string_view bytes, const std::string& path, ProductVersion* out, std::string* error) {
    const std::string decoded = Base64Decode(bytes);
    std::string_view text = decoded;
    // The length 4 is given because the set begins with a zero byte, which would end an ordinary C
    // string at once.
    text = TrimBlanks(text.substr(0, text.find_first_of(std::string_view("\0\r\n=", 4))));
    if (text.empty()) {
        *error = Format("Version file[%s] context is invalid!", path, "");
        return false;
    }
    // The first bar divides: "2.1|A|B" gives version "2.1" and name "A|B".
    const auto bar = text.find('|');
    if (bar == std::string_view::npos) {
        *error = Format("Version file[%s] format is invalid!", path, "");
        return false;
    }
    out->Version = std::string(text.substr(0, bar));
    out->Name = std::string(text.substr(bar + 1));
    return true;
}

bool ReadVersionFile(const std::string& path, ProductVersion* out, std::string* error) {
    if (path.empty()) {
        *error = "VersionFileName is null!";
        return false;
    }
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        *error = Format("Read Version file[%s] fail, reason=[%s] ! !", path, std::strerror(errno));
        return false;
    }
    if (info.st_size == 0) {
        *error = Format("Get Version file[%s] size fail, size=%s ! !", path, "0");
        return false;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = Format("Open Version file[%s]2 fail, reason=[%s]! !", path, std::strerror(errno));
        return false;
    }
    std::array<char, kMaxVersionFile> bytes{};
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    // Reading nothing without an error goes on to ParseVersionText, which reports the empty text
    // as invalid.
    if (got == 0 && std::ferror(file.get()) != 0) {
        *error = Format("Read Version file[%s] fail, reason=%s! !", path, std::to_string(errno));
        return false;
    }
    return ParseVersionText(std::string_view(bytes.data(), got), path, out, error);
}
