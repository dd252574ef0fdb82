/*
 * Converts variants between their types and formats them for printing. ChangeType settles equal
 * types, Empty and text targets directly; every other conversion goes through a 64-bit number from
 * AsNumber, which is then checked against the target's range. A failed conversion returns before
 * the target is assigned, so it keeps its old value.
 */
#include "component/variant.h"

#include "component/same_name.h"

#include <charconv>
#include <limits>

namespace component {

namespace {

// The value as a number wide enough for every kind; false when a text holds
// none.
HRESULT AsNumber(const Variant& v, int64_t* out) {
    switch (v.type()) {
        case VarType::Empty: *out = 0; return S_OK;
        case VarType::I2: *out = v.i2(); return S_OK;
        case VarType::I4: *out = v.i4(); return S_OK;
        // True counts as -1, so a true Bool converted to I2 or I4 gives -1, not 1.
        case VarType::Bool: *out = v.boolean() ? kVariantTrue : kVariantFalse; return S_OK;
        case VarType::Bstr: break;
    }
    std::string_view text = v.text();
    if (SameName(text, "true")) { *out = kVariantTrue; return S_OK; }
    if (SameName(text, "false")) { *out = kVariantFalse; return S_OK; }
    // from_chars accepts a minus sign but no plus sign, so a leading plus is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    // The end must be reached: "12x" stops after two digits and is a mismatch, and so is " 12", as
    // spaces are not skipped.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return DISP_E_TYPEMISMATCH;
    return S_OK;
}

template <class T>
bool Fits(int64_t n) {
    return n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
}

}  // namespace

HRESULT ChangeType(const Variant& from, VarType type, Variant* to) {
    // Settling equal types here means the Bstr case in the switch below is never reached.
    if (from.type() == type) {
        *to = from;
        return S_OK;
    }
    if (type == VarType::Empty) {
        *to = Variant();
        return S_OK;
    }
    if (type == VarType::Bstr) {
        switch (from.type()) {
            case VarType::Empty: *to = Variant::Text(""); break;
            case VarType::I2: *to = Variant::Text(std::to_string(from.i2())); break;
            case VarType::I4: *to = Variant::Text(std::to_string(from.i4())); break;
            case VarType::Bool: *to = Variant::Text(from.boolean() ? "True" : "False"); break;
            case VarType::Bstr: break;
        }
        return S_OK;
    }
    // The wide number separates range from syntax: the text "40000" parses, overflows I2 (at most
    // 32767) and fits I4.
    int64_t n = 0;
    if (const HRESULT hr = AsNumber(from, &n); Failed(hr)) return hr;
    switch (type) {
        case VarType::I2:
            if (!Fits<int16_t>(n)) return DISP_E_OVERFLOW;
            *to = Variant::I2(static_cast<int16_t>(n));
            return S_OK;
        case VarType::I4:
            if (!Fits<int32_t>(n)) return DISP_E_OVERFLOW;
            *to = Variant::I4(static_cast<int32_t>(n));
            return S_OK;
        // Any number but zero is true, so the text "5" converts to True.
        case VarType::Bool: *to = Variant::Bool(n != 0); return S_OK;
        default: return DISP_E_TYPEMISMATCH;
    }
}

std::string Describe(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty: return "Empty";
        case VarType::I2: return std::to_string(v.i2());
        case VarType::I4: return std::to_string(v.i4());
        case VarType::Bool: return v.boolean() ? "True" : "False";
        case VarType::Bstr: break;
    }
    std::string quoted = "\"";
    for (char c : v.text()) {
        // Quotes and backslashes get a backslash in front, so a quote inside the text cannot be
        // taken for its end.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::ostream& operator<<(std::ostream& out, const Variant& value) { return out << Describe(value); }

}  // namespace component
