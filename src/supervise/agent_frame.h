// The station protocol's framing, parsed without trusting the station: the
// 50-byte decimal header, report arguments and message selectors, file
// arguments and station paths. Pure functions (the fuzz target drives them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "node/api_records.h"

inline constexpr std::size_t kFrameHeaderSize = 50;
// The largest body a station may send; bodies are short command texts.
inline constexpr std::int64_t kMaxBodyLength = 1 << 20;
// The largest file a station may upload or be sent.
inline constexpr std::int64_t kMaxFileLength = std::int64_t{1} << 30;

// The body length of a header: its leading decimal number (blanks before it
// allowed, anything after it ignored). Empty for a header without a number,
// a negative one, or one above kMaxBodyLength.
std::optional<std::int64_t> ParseFrameHeader(std::span<const char> header);
// A 50-byte header holding length, NUL-padded.
std::string FrameHeader(std::size_t length);

// Flag bits of a selector.
inline constexpr int kSelSrcNode = 0x8;
inline constexpr int kSelMsgId = 0x1;
inline constexpr int kSelCorrId = 0x2;
inline constexpr int kSelMsgName = 0x4;
inline constexpr int kSelEventStyle = 0x10;
inline constexpr int kSelTransSlot = 0x20;

// One selector of the clear action: the head fields it sets, the event
// style and the transaction slot (-1 none).
struct MsgSelector {
    ZORMSG_INFO Head{};
    std::int32_t EventStyle = 0;
    std::int32_t TransSlot = -1;
};

struct ReportArgs {
    int Mode = -1;
    int Index = -1;
    std::vector<MsgSelector> Selectors;
    bool WantsDetails() const { return Mode != -1 && Index != -1; }
};

// The arguments of a report (body from byte 2). Missing arguments leave
// the defaults; false for a malformed or over-long field.
bool ParseReportArgs(std::string_view args, ReportArgs* out);

// "%s %d %d %s" of H and J (and "%s" of I): a name, the size, the number of
// files of the upload (ignored by J) and the SHA-256 of the file's bytes.
struct FileArgs {
    std::string Name;
    std::int64_t Size = 0;
    std::int64_t Count = 0;
    std::string Digest;  // 64 lower-case hex digits
};
inline constexpr std::size_t kDigestHexChars = 64;
// False for an empty name, a name longer than 255, and, for an upload, a
// size outside 0..kMaxFileLength, a count that is no number or a digest that
// is not 64 hex digits.
bool ParseFileArgs(std::string_view args, bool upload, FileArgs* out);

// A file name sent by a station, checked: "\" becomes "/"; refused (empty)
// when it has a drive or device prefix (":"), an empty, "." or ".."
// component, or (without subdirs) any "/". With subdirs one leading "/"
// stands for the base directory. The result is relative to the base.
std::string CheckStationPath(std::string_view name, bool subdirs);
