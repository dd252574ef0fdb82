#include "component/gbk.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace component {

namespace {

// One conversion descriptor for one call (descriptors keep state, so they
// are not shared between threads).
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts in; an invalid or unconvertible sequence of skip bytes (at
    // least one) is replaced and passed over.
    std::string Run(std::string_view in, std::string_view replacement, std::size_t (*skip)(std::string_view)) {
        std::string out;
        char buffer[256];
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            const std::size_t n = std::min(inLeft, skip(std::string_view(inPtr, inLeft)));
            out += replacement;
            inPtr += n;
            inLeft -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

std::size_t Utf8CharLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s.front());
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    for (std::size_t k = 1; k < n; ++k)
        if (k >= s.size() || (static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return k;
    return n;
}

constexpr bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

std::size_t GbkCharLength(std::string_view s) {
    return IsGbkLead(static_cast<unsigned char>(s.front())) && s.size() > 1 ? 2 : 1;
}

}  // namespace

std::string ToGbk(std::string_view utf8) {
    Converter c("GBK", "UTF-8");
    return c.ok() ? c.Run(utf8, "?", Utf8CharLength) : std::string(utf8);
}

std::string FromGbk(std::string_view gbk) {
    Converter c("UTF-8", "GBK");
    return c.ok() ? c.Run(gbk, "\xEF\xBF\xBD", GbkCharLength) : std::string(gbk);
}

std::string_view CutGbk(std::string_view gbk, std::size_t limit) {
    std::size_t end = 0;
    while (end < gbk.size()) {
        const std::size_t n = GbkCharLength(gbk.substr(end));
        if (end + n > limit) break;
        end += n;
    }
    return gbk.substr(0, end);
}

}  // namespace component
