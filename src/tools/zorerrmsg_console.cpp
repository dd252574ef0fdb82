// The catalogue's GBK texts on the console. A terminal shows them in its
// locale's character set, so they are converted there (glibc's iconv); a
// pipe or a file gets the bytes as they stand, so that scripts comparing
// them keep working.
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>

#include "public/charset.h"
#include "tools/zorerrmsg_catalogue.h"

namespace {

constexpr const char* kCatalogueCharset = "GBK";
constexpr std::array<const char*, 3> kGbkCharsets{"GBK", "GB18030", "CP936"};

bool IsGbk(const char* codeset) {
    for (const char* name : kGbkCharsets)
        if (strcasecmp(codeset, name) == 0) return true;
    return false;
}

// A lead byte and its follower pass over together when both are there.
std::size_t GbkSkip(std::string_view rest) {
    return static_cast<unsigned char>(rest.front()) >= 0x81 && rest.size() >= 2 ? 2 : 1;
}

}  // namespace

std::string GbkToCharset(std::string_view gbk, const char* codeset) {
    const std::string target = std::string(codeset) + "//TRANSLIT";
    // A character that is no GBK (or cannot be shown) becomes '?'.
    return ConvertCharset(gbk, target.c_str(), kCatalogueCharset, "?", GbkSkip).value_or(std::string(gbk));
}

void WriteCatalogueText(std::FILE* out, std::string_view gbk) {
    std::string converted;
    if (isatty(fileno(out)) == 1) {
        const char* codeset = nl_langinfo(CODESET);
        if (codeset != nullptr && codeset[0] != '\0' && !IsGbk(codeset)) {
            converted = GbkToCharset(gbk, codeset);
            gbk = converted;
        }
    }
    std::fwrite(gbk.data(), 1, gbk.size(), out);
}
