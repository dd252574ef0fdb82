// The shipped catalogue against the sources: every error number a log line
// of the system can carry has its entry, so an administrator who looks a
// logged number up always finds an explanation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/zorerrmsg_catalogue.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SourceCodes {
    std::set<int> Codes;
    std::set<std::string> Unresolved;  // names not defined as an integer constant
};

constexpr bool IsWordChar(char c) {
    return c == '_' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    return text;
}

std::string_view Word(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && IsWordChar(text[n])) ++n;
    return text.substr(0, n);
}

bool IsNumber(std::string_view word) {
    if (word.starts_with('-')) word.remove_prefix(1);
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// The argument that carries the number: the first, or the second for the
// calls whose first argument is a letter or a login.
std::string_view CodeArgument(std::string_view afterParen, bool second) {
    std::string_view rest = SkipBlanks(afterParen);
    if (second) {
        std::size_t comma = rest.find_first_of(",()");
        if (comma == std::string_view::npos || rest[comma] != ',') return {};
        rest = SkipBlanks(rest.substr(comma + 1));
    }
    return Word(rest);
}

// "constexpr <int type> kName = <number>;" definitions.
void CollectConstants(std::string_view text, std::map<std::string, int>& constants) {
    for (std::size_t at = text.find("constexpr "); at != std::string_view::npos; at = text.find("constexpr ", at + 1)) {
        std::string_view rest = SkipBlanks(text.substr(at + 10));
        std::string_view type = Word(rest.substr(rest.starts_with("std::") ? 5 : 0));
        if (type != "int" && type != "int32_t") continue;
        rest = SkipBlanks(rest.substr(rest.find(type) + type.size()));
        std::string_view name = Word(rest);
        rest = SkipBlanks(rest.substr(name.size()));
        if (!name.starts_with('k') || !rest.starts_with('=')) continue;
        std::string_view value = Word(SkipBlanks(rest.substr(1)));
        if (IsNumber(value) && SkipBlanks(SkipBlanks(rest.substr(1)).substr(value.size())).starts_with(';'))
            constants.emplace(std::string(name), std::stoi(std::string(value)));
    }
}

// The numbers that the logging calls receive, as literals or as named
// integer constants; calls that pass a variable are covered below.
SourceCodes CodesInSources(const fs::path& root) {
    struct Call {
        std::string_view Name;
        bool Second;
    };
    constexpr Call kCalls[] = {{"ErrHere(", false},   {"CfCtrlErr(", false}, {"ParaFileErr(", false},
                               {"SetErrHead(", false}, {"LogHere(", true},    {"SetLogHead(", true},
                               {"ApiFail(", true}};
    std::map<std::string, int> constants;
    std::set<std::string> used;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string file = ReadAll(entry.path());
        const std::string_view text(file);
        CollectConstants(text, constants);
        for (const Call& call : kCalls)
            for (std::size_t at = text.find(call.Name); at != std::string_view::npos; at = text.find(call.Name, at + 1)) {
                if (at > 0 && IsWordChar(text[at - 1])) continue;
                std::string_view arg = CodeArgument(text.substr(at + call.Name.size()), call.Second);
                if (!arg.empty()) used.emplace(arg);
            }
    }
    SourceCodes out;
    for (const std::string& name : used) {
        if (IsNumber(name)) out.Codes.insert(std::stoi(name));
        else if (auto c = constants.find(name); c != constants.end()) out.Codes.insert(c->second);
        else out.Unresolved.insert(name);
    }
    return out;
}

bool HasEntry(const fs::path& catalogue, int code) {
    const int fd = ::open(catalogue.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string body;
    const int32_t found = FindCatalogueElement(fd, BuildCatalogueTags(code), body);
    ::close(fd);
    if (found != CatalogueFound) return false;
    CatalogueEntry entry;
    return ParseCatalogueEntry(body, BuildCatalogueTags(code), entry) == CatalogueFound &&
           !entry.Segment[1].Text.empty() && !entry.Segment[2].Text.empty();
}

TEST(Catalogue, HasAnEntryForEveryCodeTheSystemLogs) {
    const fs::path source(ZOR_SOURCE_DIR);
    SourceCodes found = CodesInSources(source / "src");
    // The scan must see the calls at all, or it would prove nothing.
    ASSERT_TRUE(found.Codes.contains(1501));
    ASSERT_GT(found.Codes.size(), 20u);
    // Codes passed through variables: the IPC error mapping (1101..1105)
    // and the file errors of the configuration engine.
    for (int code : {1101, 1102, 1103, 1104, 1105, 103, 105, 106}) found.Codes.insert(code);
    for (int code : found.Codes)
        EXPECT_TRUE(HasEntry(source / "share" / "errormsg.xml", code)) << "no catalogue entry for " << code;
}

}  // namespace
