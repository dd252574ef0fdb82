// Name rules, node and route lookups and keyword lists of the node
// configuration, shared by the reader's checks and the configuration API.
#include <array>
#include <cstring>
#include <span>

#include "config/config_checks.h"
#include "config/keshuser_schema.h"
#include "public/text.h"

namespace {

// Fixed ranges are used instead of the C library's character classes, so the result does not
// depend on the locale.
constexpr bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The size limit lets a field filled to its last byte, with no terminator, be compared without
// reading past it.
bool SameName(const char* field, std::size_t fieldSize, const char* name) {
    return std::strncmp(field, name, fieldSize) == 0;
}

struct Keyword {
    std::string_view Text;
    std::int32_t Bit;
};

// EventStyle bits of the SystemEvent keywords.
constexpr std::array<Keyword, 18> kEventKeywords{{
    {"SndTmOut", 0x1},        {"RcvTmOut", 0x2},      {"BSndFail", 0x4},   {"SndFail", 0x8},
    {"KRcvFail", 0x10},       {"RollBack", 0x20},     {"Receive", 0x40},   {"RcvOver", 0x80},
    {"ApRcv", 0x100},         {"MsgDelete", 0x200},   {"KBeginSnd", 0x400}, {"SndOver", 0x800},
    {"Conn", 0x1000},         {"OffLine", 0x2000},    {"WaitAckTmOut", 0x4000},
    {"WaitDealTmOut", 0x8000}, {"ChkRcvEnd", 0x10000}, {"ApDead", 0x100000},
}};

constexpr std::int32_t kNetSec = 1;
constexpr std::int32_t kTransSec = 2;
constexpr std::int32_t kApiSec = 4;
constexpr std::array<Keyword, 3> kSecurityKeywords{{{"NetSec", kNetSec}, {"TransSec", kTransSec}, {"APISec", kApiSec}}};

// A piece longer than this is unknown whatever it holds.
constexpr std::size_t kMaxKeyword = 63;

// Splits at each bar and ORs the bits of the words found: "SndTmOut|Conn" gives 0x1 | 0x1000 =
// 0x1001. An empty piece matches no word, so an empty text, a doubled bar or a trailing bar fails
// with an empty Bad. A repeated word changes nothing.
KeywordListResult ParseKeywords(std::string_view text, std::span<const Keyword> table) {
    KeywordListResult result;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = text.find('|', start);
        std::string_view piece = text.substr(start, bar == std::string_view::npos ? bar : bar - start);
        bool known = false;
        if (piece.size() <= kMaxKeyword)
            for (const Keyword& k : table)
                if (k.Text == piece) {
                    result.Bits |= k.Bit;
                    known = true;
                    break;
                }
        if (!known) {
            // Bits keeps what was gathered before the bad piece, so callers must look at Ok first.
            result.Bad = std::string(piece);
            return result;
        }
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    result.Ok = true;
    return result;
}

}  // namespace

std::int32_t IsValidName(const char* name) {
    if (!name) return -1;
    auto p = reinterpret_cast<const unsigned char*>(name);
    // The empty name passes here; a caller that needs a name has to refuse it itself, as NodeName
    // does in the validity check.
    if (*p == '\0') return 0;
    if (!IsAsciiLetter(*p) && *p != '?' && *p != '*') return -1;
    for (++p; *p; ++p)
        if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '*' && *p != '.' && *p != '?' && *p != '_') return -1;
    return 0;
}

std::int32_t FindUpNode(const char* name) {
    if (!name) return -1;
    // The scan does not rely on the nodes being sorted. The index returned holds only until the
    // next sort, which moves the records.
    auto nodes = UpNodes();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (SameName(nodes[i].UpName, sizeof nodes[i].UpName, name)) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t FindDnNode(const char* name) {
    if (!name) return -1;
    auto nodes = DownNodes();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (SameName(nodes[i].DownName, sizeof nodes[i].DownName, name)) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t FindRoute(const char* name) {
    if (!name) return -1;
    // The matcher may look one place past the end of the name ("?" matches
    // the end too): compare against a zero-filled field of the node-name size.
    std::array<char, kNodeNameSize + 1> field{};
    // A longer name is cut to kNodeNameSize bytes, and the extra last byte of the array stays
    // zero.
    std::strncpy(field.data(), name, kNodeNameSize);
    auto routes = Routes();
    for (std::size_t i = 0; i < routes.size(); ++i) {
        std::array<char, kNodeNameSize + 1> pattern{};
        std::memcpy(pattern.data(), routes[i].DestName, sizeof routes[i].DestName);
        // The first match in table order wins, so a broad pattern placed ahead of a narrower one
        // takes its names.
        if (StrMatch(pattern.data(), field.data(), static_cast<int>(kNodeNameSize)) == 0)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

void ClearNullPassword(char* password) {
    // Five bytes take in the terminator, so "NULLX" is left alone. The whole field is zeroed,
    // which is why it must be kPasswordSize bytes long.
    if (password && std::strncmp(password, "NULL", 5) == 0) std::memset(password, 0, kPasswordSize);
}

KeywordListResult ParseSystemEventList(std::string_view text) { return ParseKeywords(text, kEventKeywords); }

KeywordListResult ParseSecurityExitList(std::string_view text) {
    KeywordListResult result = ParseKeywords(text, kSecurityKeywords);
    // Tested only on a list whose words are all known, so Missing and Bad are not reported
    // together. "TransSec" alone gives bits 2 and fails; "NetSec|TransSec" gives 3 and passes.
    if (result.Ok && (result.Bits & (kTransSec | kApiSec)) && !(result.Bits & kNetSec)) {
        result.Ok = false;
        result.Missing = true;
    }
    return result;
}

// Different names can give one file name: "Q*" and "Q?" both become "Q_". CheckSendQueues
// therefore compares the results, not the names.
std::string SendQueueFileName(std::string_view name) {
    std::string file(name);
    for (char& c : file)
        if (c == '*' || c == '?') c = '_';
    return file;
}
