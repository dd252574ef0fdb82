/*
 * Turns the raw text of station frames into checked values and builds the header for outgoing
 * ones. Headers go through ParseFrameHeader, and command arguments are split on blanks by Tokens
 * and then converted by ParseInt or CopyText, which refuse what does not fit instead of cutting
 * it. ParseReportArgs hands each record after its first to ParseSelector. No state is kept between
 * calls, and failure is told by false, an empty optional or an empty string.
 */
#include "supervise/agent_frame.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kNodeNameChars = 20;
constexpr std::size_t kMsgNameChars = 48;
// The longest 32-bit value, "-2147483648", has 11 characters.
constexpr std::size_t kNumberChars = 11;
constexpr std::size_t kMaxPathChars = 255;
constexpr std::size_t kSelectorFields = 10;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits on blanks, no empty tokens.
std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// The whole text must be the number: "12x", a leading blank, a plus sign or an overflow is
// refused. *out may have changed even then ("12x" stores 12), so callers must not use it after
// false.
template <class Int>
bool ParseInt(std::string_view text, Int* out) {
    if (text.empty() || text.size() > 20) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseI32(std::string_view text, std::int32_t* out) {
    return text.size() <= kNumberChars && ParseInt(text, out);
}

template <std::size_t N>
bool CopyText(char (&to)[N], std::string_view text, std::size_t limit) {
    // The second test leaves room for the closing NUL, whatever limit the caller passes.
    if (text.size() > limit || text.size() >= N) return false;
    std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\0';
    return true;
}

bool ParseId(std::string_view t, std::string_view i, std::string_view s, ZORMSG_ID* id) {
    std::int32_t time = 0, counter = 0, slot = 0;
    if (!ParseI32(t, &time) || !ParseI32(i, &counter) || !ParseI32(s, &slot)) return false;
    // Checked before the casts to 16 bits, which would otherwise turn 65536 into 0.
    if (counter < 0 || counter > 0xffff || slot < 0 || slot > 0xffff) return false;
    id->time = time;
    id->id = static_cast<std::uint16_t>(counter);
    id->rgsLoc = static_cast<std::uint16_t>(slot);
    return true;
}

// "%d %s %s %s %s %s %s %s %s %s": only the values its flags name count.
bool ParseSelector(std::string_view record, MsgSelector* out) {
    // All ten fields must be present, even those the flags leave out. In "5 - 100 7 2 0 0 0 PAY 0"
    // the flags are 1 + 4, so the message id is 100, 7, 2 and the name is PAY; the other fields
    // are not read.
    const std::vector<std::string_view> f = Tokens(record);
    if (f.size() != kSelectorFields) return false;
    std::int32_t flags = 0;
    if (!ParseI32(f[0], &flags)) return false;
    MsgSelector sel;
    if ((flags & kSelSrcNode) && !CopyText(sel.Head.SrcNode, f[1], kNodeNameChars)) return false;
    if ((flags & kSelMsgId) && !ParseId(f[2], f[3], f[4], &sel.Head.MsgId)) return false;
    if ((flags & kSelCorrId) && !ParseId(f[5], f[6], f[7], &sel.Head.CorrMsgId)) return false;
    if ((flags & kSelMsgName) && !CopyText(sel.Head.MsgName, f[8], kMsgNameChars)) return false;
    std::int32_t last = 0;
    // Both flags share the last field; when both are set, event style and transaction slot get the
    // same number.
    if ((flags & (kSelEventStyle | kSelTransSlot)) && !ParseI32(f[9], &last)) return false;
    if (flags & kSelEventStyle) sel.EventStyle = last;
    if (flags & kSelTransSlot) sel.TransSlot = last;
    *out = sel;
    return true;
}

}  // namespace

std::optional<std::int64_t> ParseFrameHeader(std::span<const char> header) {
    std::size_t at = 0;
    while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
    std::size_t end = at;
    if (end < header.size() && (header[end] == '+' || header[end] == '-')) ++end;
    while (end < header.size() && header[end] >= '0' && header[end] <= '9') ++end;
    std::string_view number(header.data() + at, end - at);
    // from_chars accepts a minus but no plus. "  +12abc" therefore gives 12, while a lone "+"
    // becomes empty and is refused.
    if (!number.empty() && number[0] == '+') number.remove_prefix(1);
    std::int64_t length = 0;
    if (!ParseInt(number, &length) || length < 0 || length > kMaxBodyLength) return std::nullopt;
    return length;
}

std::string FrameHeader(std::size_t length) {
    std::string header = std::to_string(length);
    // The digits of a size_t are at most 20, so resize only ever pads here.
    header.resize(kFrameHeaderSize, '\0');
    return header;
}

// Records are parted by ";": the first holds mode and index, each further one a selector. On
// false, *out may already hold the mode, index and earlier selectors.
bool ParseReportArgs(std::string_view args, ReportArgs* out) {
    *out = ReportArgs{};
    bool first = true;
    while (!args.empty()) {
        const std::size_t end = args.find(';');
        const std::string_view record = args.substr(0, end);
        args = end == std::string_view::npos ? std::string_view{} : args.substr(end + 1);
        if (first) {
            first = false;
            const std::vector<std::string_view> f = Tokens(record);
            if (f.size() > 2) return false;
            std::int32_t mode = -1, index = -1;
            if (!f.empty() && !ParseI32(f[0], &mode)) return false;
            if (f.size() > 1 && !ParseI32(f[1], &index)) return false;
            out->Mode = mode;
            out->Index = index;
            continue;
        }
        // Blank records are skipped, so ";;" or a blank tail does no harm.
        if (Tokens(record).empty()) continue;
        MsgSelector sel;
        if (!ParseSelector(record, &sel)) return false;
        out->Selectors.push_back(sel);
    }
    return true;
}

bool ParseFileArgs(std::string_view args, bool upload, FileArgs* out) {
    const std::vector<std::string_view> f = Tokens(args);
    if (f.empty() || f[0].size() > kMaxPathChars) return false;
    FileArgs result;
    result.Name = std::string(f[0]);
    if (upload) {
        // Exactly four tokens are needed, so an upload name containing a blank is refused.
        if (f.size() != 4 || !ParseInt(f[1], &result.Size) || !ParseInt(f[2], &result.Count)) return false;
        if (result.Size < 0 || result.Size > kMaxFileLength) return false;
        if (f[3].size() != kDigestHexChars || !std::all_of(f[3].begin(), f[3].end(), IsHexDigit)) return false;
        // FileSink::Finish compares digests as text, so the letters are brought to one case here.
        for (const char c : f[3]) result.Digest += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    } else if (f.size() != 1) {
        return false;
    }
    *out = std::move(result);
    return true;
}

std::string CheckStationPath(std::string_view name, bool subdirs) {
    std::string path(name);
    // Done before the other checks, so that "a\..\b" is seen as having a ".." component.
    for (char& c : path)
        if (c == '\\') c = '/';
    // An embedded NUL would end the name early in a C call, which would then open another path
    // than the one checked.
    if (path.empty() || path.find(':') != std::string::npos || path.find('\0') != std::string::npos) return {};
    // Only one slash goes: "//a" becomes "/a", whose empty first component is refused below.
    if (subdirs && path[0] == '/') path.erase(0, 1);
    if (!subdirs && path.find('/') != std::string::npos) return {};
    std::size_t at = 0;
    // The "<=" gives the end of the path a turn too, so "a/" is refused for its empty last
    // component, and so is "/" once its slash is removed.
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part(path.data() + at, end - at);
        if (part.empty() || part == "." || part == "..") return {};
        at = end + 1;
    }
    return path;
}
