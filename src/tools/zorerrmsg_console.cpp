// The catalogue's GBK texts on the console. A terminal shows them in its
// locale's character set, so they are converted there (glibc's iconv); a
// pipe or a file gets the bytes as they stand, so that scripts comparing
// them keep working.
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>

#include "tools/zorerrmsg_catalogue.h"

namespace {

constexpr const char* kCatalogueCharset = "GBK";
constexpr std::array<const char*, 3> kGbkCharsets{"GBK", "GB18030", "CP936"};

bool IsGbk(const char* codeset) {
    for (const char* name : kGbkCharsets)
        if (strcasecmp(codeset, name) == 0) return true;
    return false;
}

// The iconv descriptor, closed with its owner.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::string GbkToCharset(std::string_view gbk, const char* codeset) {
    const std::string target = std::string(codeset) + "//TRANSLIT";
    Converter converter(target.c_str(), kCatalogueCharset);
    if (!converter.ok()) return std::string(gbk);
    std::string out;
    std::array<char, 256> chunk{};
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    while (inLeft > 0) {
        char* to = chunk.data();
        std::size_t toLeft = chunk.size();
        const std::size_t done = iconv(converter.get(), &in, &inLeft, &to, &toLeft);
        out.append(chunk.data(), chunk.size() - toLeft);
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // A character that is no GBK (or cannot be shown) becomes '?'.
        const std::size_t skip = static_cast<unsigned char>(*in) >= 0x81 && inLeft >= 2 ? 2 : 1;
        out += '?';
        in += skip;
        inLeft -= skip;
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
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
