/*
 * Expands a printf format one directive at a time, so that single arguments can be escaped before
 * they join the line. LogFormat has ReadDirective cut a directive out of the format, fetches the
 * argument with the C type its length and conversion letter call for, and passes both to
 * FormatArg, which lets FormatOne run snprintf on that directive alone. Results of %s and %c then
 * go through LogSafe; numbers and pointers are appended directly. No state outlives a call.
 */
#include "node/log_text.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <sys/types.h>

std::string LogSafe(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test below
        // 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            // A newline, 0x0a, gives the digits 0 and a, so the text gains "\x0a".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// One conversion with its own directive; the '*' width and precision, when
// the directive has them, come first.
template <class... Args>
std::string FormatOne(const std::string& directive, Args... args) {
    // The format is built from a checked one, piece by piece.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(nullptr, 0, directive.c_str(), args...);
    // Zero is an empty result, such as "%s" with ""; a negative value is a failed conversion, such
    // as a wide character the locale cannot encode. Both add nothing to the line.
    if (n <= 0) return {};
    // snprintf needs room for its closing NUL, which pop_back removes again.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), directive.c_str(), args...);
#pragma GCC diagnostic pop
    text.pop_back();
    return text;
}

enum class Length { None, Char, Short, Long, LongLong, Max, Size, Diff, LongDouble };

struct Directive {
    std::string text;  // "%" to the conversion letter
    int stars = 0;     // '*' fields taken from the arguments
    Length length = Length::None;
    char conversion = '\0';
};

// Reads one directive after '%'; p is left past its conversion letter.
Directive ReadDirective(const char*& p) {
    Directive directive;
    directive.text = "%";
    auto take = [&] { directive.text += *p++; };
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) take();
    if (*p == '*') { take(); ++directive.stars; }
    while (*p >= '0' && *p <= '9') take();
    if (*p == '.') {
        take();
        if (*p == '*') { take(); ++directive.stars; }
        while (*p >= '0' && *p <= '9') take();
    }
    switch (*p) {
    case 'h':
        take();
        directive.length = Length::Short;
        if (*p == 'h') { take(); directive.length = Length::Char; }
        break;
    case 'l':
        take();
        directive.length = Length::Long;
        if (*p == 'l') { take(); directive.length = Length::LongLong; }
        break;
    case 'q': take(); directive.length = Length::LongLong; break;
    case 'j': take(); directive.length = Length::Max; break;
    case 'z': take(); directive.length = Length::Size; break;
    case 't': take(); directive.length = Length::Diff; break;
    case 'L': take(); directive.length = Length::LongDouble; break;
    default: break;
    }
    // A format that ends inside a directive, such as "50%", leaves conversion at '\0' and p on the
    // terminator. LogFormat then prints the piece as it stands, and its loop ends without reading
    // past the string.
    if (*p != '\0') {
        directive.conversion = *p;
        take();
    }
    return directive;
}

// The directive text still holds its '*' marks, so snprintf must get exactly as many ints before
// the value as stars counts.
template <class T>
std::string FormatArg(const Directive& directive, int star1, int star2, T value) {
    if (directive.stars == 2) return FormatOne(directive.text, star1, star2, value);
    if (directive.stars == 1) return FormatOne(directive.text, star1, value);
    return FormatOne(directive.text, value);
}

}  // namespace

std::string LogFormat(const char* format, va_list args) {
    std::string out;
    if (format == nullptr) return out;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        const Directive directive = ReadDirective(p);
        // Width and precision precede the value in the argument list, so they are fetched first,
        // in separate statements that fix the order. "%*.*f" with 8, 2, 3.14159 gives star1 = 8,
        // star2 = 2 and the text "    3.14".
        const int star1 = directive.stars >= 1 ? va_arg(args, int) : 0;
        const int star2 = directive.stars >= 2 ? va_arg(args, int) : 0;
        auto put = [&](auto value) { out += FormatArg(directive, star1, star2, value); };
        switch (directive.conversion) {
        case 'd':
        case 'i':
            switch (directive.length) {
            case Length::Long: put(va_arg(args, long)); break;
            case Length::LongLong: put(va_arg(args, long long)); break;
            case Length::Max: put(va_arg(args, std::intmax_t)); break;
            case Length::Size: put(va_arg(args, ssize_t)); break;
            case Length::Diff: put(va_arg(args, std::ptrdiff_t)); break;
            // char and short arguments arrive promoted to int. The h or hh kept in the directive
            // makes snprintf narrow them: "%hhx" with 0x1ff prints "ff".
            default: put(va_arg(args, int)); break;
            }
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (directive.length) {
            case Length::Long: put(va_arg(args, unsigned long)); break;
            case Length::LongLong: put(va_arg(args, unsigned long long)); break;
            case Length::Max: put(va_arg(args, std::uintmax_t)); break;
            case Length::Size: put(va_arg(args, std::size_t)); break;
            case Length::Diff: put(va_arg(args, std::ptrdiff_t)); break;
            default: put(va_arg(args, unsigned)); break;
            }
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            if (directive.length == Length::LongDouble) put(va_arg(args, long double));
            else put(va_arg(args, double));
            break;
        case 'c':
            // A %c of value 0 yields a one-byte string, not an empty one, and is logged as "\x00".
            if (directive.length == Length::Long) out += LogSafe(FormatArg(directive, star1, star2, va_arg(args, wint_t)));
            else out += LogSafe(FormatArg(directive, star1, star2, va_arg(args, int)));
            break;
        case 's':
            if (directive.length == Length::Long) {
                const wchar_t* text = va_arg(args, const wchar_t*);
                out += LogSafe(FormatArg(directive, star1, star2, text != nullptr ? text : L"(null)"));
            } else {
                const char* text = va_arg(args, const char*);
                // Escaping follows formatting, so width and precision count the raw bytes: "%4s"
                // with "a\n" is padded to four bytes and then grows to "  a\x0a". The raw pointer
                // reaches snprintf, so "%.*s" may name text without a NUL within its precision.
                out += LogSafe(FormatArg(directive, star1, star2, text != nullptr ? text : "(null)"));
            }
            break;
        case 'p': put(va_arg(args, void*)); break;
        // The pointer is still fetched, so the conversions after it read their own arguments.
        case 'n': (void)va_arg(args, void*); break;  // counts nothing into a log
        default: out += directive.text; break;            // unknown: shown as written
        }
    }
    return out;
}
