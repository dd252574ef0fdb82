// The values that cross a dispatch interface: empty, 16- and 32-bit signed
// integers, booleans (-1 true, 0 false, as containers expect) and texts.
// Texts are held as UTF-8; the records they end up in get GBK bytes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "component/result.h"

namespace component {

enum class VarType : uint16_t { Empty = 0, I2 = 2, I4 = 3, Bstr = 8, Bool = 11 };

inline constexpr int16_t kVariantTrue = -1;
inline constexpr int16_t kVariantFalse = 0;

class Variant {
public:
    Variant() = default;
    static Variant I2(int16_t v) { return Variant(VarType::I2, v); }
    static Variant I4(int32_t v) { return Variant(VarType::I4, v); }
    static Variant Bool(bool v) { return Variant(VarType::Bool, v ? kVariantTrue : kVariantFalse); }
    static Variant Text(std::string_view utf8) {
        Variant v(VarType::Bstr, 0);
        v.text_ = utf8;
        return v;
    }

    VarType type() const { return type_; }
    // The value of a variant of that type (callers check type() first).
    int16_t i2() const { return static_cast<int16_t>(number_); }
    int32_t i4() const { return number_; }
    bool boolean() const { return number_ != kVariantFalse; }
    const std::string& text() const { return text_; }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    Variant(VarType type, int32_t number) : type_(type), number_(number) {}
    VarType type_ = VarType::Empty;
    int32_t number_ = 0;
    std::string text_;
};

// The value converted to type as a dispatch interface converts arguments:
// numbers narrow only when they fit (DISP_E_OVERFLOW), texts convert to
// numbers when they hold a whole decimal number or "True"/"False"
// (DISP_E_TYPEMISMATCH otherwise), empty converts to 0, false or "".
HRESULT ChangeType(const Variant& from, VarType type, Variant* to);

// "12", "\"text\"" or "True": the form a host prints.
std::string Describe(const Variant& value);
std::ostream& operator<<(std::ostream& out, const Variant& value);

}  // namespace component
