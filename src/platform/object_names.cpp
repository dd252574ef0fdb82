/*
 * Joins names from their parts and gives them out only when they also fit as POSIX names. Each
 * builder passes its result to Checked, which runs PosixObjectName for its verdict alone and
 * returns the unmapped name. That verdict depends on the namespace in the environment, so a name
 * accepted in one may be refused in a longer one.
 */
#include "platform/object_names.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// One pass over the input, so the "%" of an escape written here is not escaped again: "a/b%"
// becomes "a%2Fb%25".
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '%') {
            out += "%25";
        } else if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
}

// The view points into the environment's own storage, so it must be used before the variable can
// change.
std::string_view CurrentNamespace() {
    const char* ns = std::getenv("ZORIPCNS");
    return ns ? std::string_view(ns) : std::string_view();
}

}  // namespace

// "%%" for the machine's namespace, "<ns escaped>%%" for a private one.
std::string NamespaceFilePrefix() {
    std::string prefix;
    AppendEscaped(prefix, CurrentNamespace());
    prefix += "%%";
    return prefix;
}

namespace {

std::optional<std::string> Checked(std::string name) {
    if (!PosixObjectName(name)) return std::nullopt;
    return name;
}

std::string FourDigits(int member) {
    // Room for any 32-bit int. The width pads and never cuts: 7 gives "0007", 12345 gives "12345".
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", member);
    return digits;
}

}  // namespace

std::optional<std::string> KernelObjectName(std::string_view keyPath, std::string_view classWord,
                                            char id) {
    if (id < 32 || id > 126) return std::nullopt;
    std::string name = kUseGlobalPrefix ? std::string(kGlobalPrefix) : std::string();
    // Both separators become the same character, so keys "a\b" and "a/b" give one name.
    for (char c : keyPath) name += (c == '\\' || c == '/') ? '_' : c;
    name += '-';
    name += classWord;
    name += id;
    return Checked(std::move(name));
}

std::optional<std::string> MutexMemberName(std::string_view setName, int member) {
    if (member < 0) return std::nullopt;
    return Checked(std::string(setName) + '-' + FourDigits(member));
}

std::optional<std::string> EventMemberName(std::string_view baseName, int member) {
    if (member < 0) return std::nullopt;
    std::string name = kUseGlobalPrefix ? std::string(kGlobalPrefix) : std::string();
    name += baseName;
    name += FourDigits(member);
    return Checked(std::move(name));
}

std::optional<std::string> EventSetName(std::string_view baseName) {
    std::string name = kUseGlobalPrefix ? std::string(kGlobalPrefix) : std::string();
    name += baseName;
    name += "-EVSET";
    return Checked(std::move(name));
}

std::optional<std::string> PosixObjectName(std::string_view name) {
    if (name.empty() || name.size() > kMaxObjectName) return std::nullopt;
    // A C string would end at the NUL, and names differing only after it would meet in one object.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string posix = "/";
    posix += NamespaceFilePrefix();
    AppendEscaped(posix, name);
    // The leading "/" does not count. Escapes triple a byte, so a name of 100 slashes needs 300
    // bytes and is refused though it passed the first length check.
    if (posix.size() - 1 > kMaxPosixName) return std::nullopt;
    return posix;
}

}  // namespace platform
