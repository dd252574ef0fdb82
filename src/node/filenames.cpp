/*
 * Turns the file names of messages into source, target and full paths, and vets names from peers.
 * Fields are fixed character spans, so results are built in strings and sizes checked before
 * anything is written back. A failed call therefore leaves the caller's buffers as they were.
 */
#include "node/filenames.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include "node/env.h"
#include "node/layout.h"

namespace {

std::string_view BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The target a source name gives when none is named.
std::string_view TargetOf(std::string_view source) {
    return IsFullPath(std::string(source).c_str()) ? BaseName(source) : source;
}

// Copies text with its NUL; false, with nothing written, when it does not fit.
bool CopyOut(std::span<char> to, std::string_view text) {
    if (to.size() < text.size() + 1) return false;
    std::memcpy(to.data(), text.data(), text.size());
    to[text.size()] = '\0';
    return true;
}

// Without a NUL the whole field is returned, so callers can tell an unterminated field by its
// size.
std::string_view TextIn(std::span<const char> field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return {field.data(), static_cast<size_t>(end - field.begin())};
}

}  // namespace

int ParseFileNames(char* content, int length, std::span<char> source, std::span<char> target,
                   int* quotes) {
    if (content == nullptr || length < 0) return -1;
    std::string src;
    std::string tgt;
    int count = 0;
    // The running quote count is the state: 1 is inside the source, 3 inside the target, and other
    // text is skipped. "C:\out\a.txt" alone gives source C:/out/a.txt, count 2 and target a.txt.
    for (int i = 0; i < length; ++i) {
        const char c = content[i] == '\\' ? '/' : content[i];
        if (c == '"') {
            ++count;
        } else if (count == 1) {
            src += c;
        } else if (count == 3) {
            tgt += c;
        }
    }
    if (count == 1 || count == 3) return -1;
    if (count == 2) tgt = TargetOf(src);
    // Both sizes are tested before the first write, so the copies below cannot fail halfway.
    if (source.size() < src.size() + 1 || target.size() < tgt.size() + 1) return -1;

    std::replace(content, content + length, '\\', '/');
    CopyOut(source, src);
    CopyOut(target, tgt);
    if (quotes) *quotes = count;
    return 0;
}

bool IsFullPath(const char* name) {
    if (name == nullptr) return false;
    if (name[0] == '/') return true;
    // The length test comes first, so indexes 1 and 2 lie inside the string.
    return std::strlen(name) > 2 && name[1] == ':' && name[2] == '/';
}

// With dir "/send", the name "a/b.txt" becomes "/send/a/b.txt" and the target "a/b.txt";
// "/tmp/b.txt" stays and gives "b.txt".
int MakeFullPath(std::string_view dir, std::span<char> name, std::span<char> target) {
    const std::string written(TextIn(name));
    if (IsFullPath(written.c_str())) return CopyOut(target, BaseName(written)) ? 0 : -1;
    if (dir.empty()) return -1;
    const std::string full = JoinPath(dir, written);
    if (name.size() < full.size() + 1 || target.size() < written.size() + 1) return -1;
    CopyOut(target, written);
    CopyOut(name, full);
    return 0;
}

int MakeFullPath(std::span<char> name, std::span<char> target) {
    return MakeFullPath(Env().SndFilesDir, name, target);
}

// Walks the name one component at a time. "a//b" and "a/" fail on an empty part, "a/../b" on the
// dots, while "a/b..c" passes.
bool IsSafePeerFileName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos)
        return false;
    // Wider than IsFullPath: "c:x" is refused without a slash too. The cast is needed because
    // isalpha is undefined for negative values.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string_view part =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

int CheckPeerFileName(std::span<char> name) {
    std::string text(TextIn(name));
    if (text.size() == name.size()) return -1;  // no NUL inside the field
    // Converted before the check, so "..\x" is judged as "../x" and refused.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!IsSafePeerFileName(text)) return -1;
    // The replacement keeps the length, so the field's own NUL still ends the name.
    std::memcpy(name.data(), text.data(), text.size());
    return 0;
}

// At most 20 characters of the node name are used. Node "A" with time 5, id 7 and rgsLoc 2 gives
// "ZOR_A_5_7_2".
std::string BigPktName(const std::string& srcNode, const ZORMSG_ID& msgId) {
    char name[kFilePathSize];
    std::snprintf(name, sizeof name, "ZOR_%.20s_%d_%d_%d", srcNode.c_str(), msgId.time, msgId.id, msgId.rgsLoc);
    return name;
}
