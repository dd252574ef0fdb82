// Values crossing a dispatch interface: conversions between the kinds,
// identifiers in their text form, texts between UTF-8 and GBK.
#include <gtest/gtest.h>

#include "component/gbk.h"
#include "component/guid.h"
#include "component/variant.h"

namespace {

using namespace component;

// Checks three independent sets of conversions against fixed expectations: variants changed from
// one type to another, identifiers written and parsed, and texts moved between two encodings. They
// report trouble differently. ChangeType returns a result code beside its output, ParseGuid
// returns an empty result, and the text conversions put a replacement in the string and carry on.
TEST(Variant, ConvertsAsADispatchInterfaceConvertsArguments) {
    struct Case {
        Variant from;
        VarType to;
        HRESULT hr;
        Variant expected;
    };
    // I2 ends at 32767, so 32768 overflows. A true Bool becomes -1, not 1. A text must be a
    // decimal number from end to end: "12 " and "0x10" are mismatches, while "99999999999" is well
    // formed but too large for I4 and so an overflow.
    const Case cases[] = {
        {Variant::I4(12), VarType::I2, S_OK, Variant::I2(12)},
        {Variant::I4(-32768), VarType::I2, S_OK, Variant::I2(-32768)},
        {Variant::I4(32768), VarType::I2, DISP_E_OVERFLOW, {}},
        {Variant::I4(-1), VarType::Bool, S_OK, Variant::Bool(true)},
        {Variant::Bool(true), VarType::I2, S_OK, Variant::I2(-1)},
        {Variant::Bool(false), VarType::I4, S_OK, Variant::I4(0)},
        {Variant::Text("0x10"), VarType::I4, DISP_E_TYPEMISMATCH, {}},
        {Variant::Text("-552"), VarType::I4, S_OK, Variant::I4(-552)},
        {Variant::Text("99999999999"), VarType::I4, DISP_E_OVERFLOW, {}},
        {Variant::Text("12 "), VarType::I2, DISP_E_TYPEMISMATCH, {}},
        {Variant::Text(""), VarType::I2, DISP_E_TYPEMISMATCH, {}},
        {Variant::Text("tRUE"), VarType::Bool, S_OK, Variant::Bool(true)},
        {Variant::I2(-7), VarType::Bstr, S_OK, Variant::Text("-7")},
        {Variant::Bool(false), VarType::Bstr, S_OK, Variant::Text("False")},
        {Variant(), VarType::Bstr, S_OK, Variant::Text("")},
        {Variant(), VarType::I4, S_OK, Variant::I4(0)},
    };
    for (const Case& c : cases) {
        // No row expects 555, so a call that reports success without writing its output is
        // noticed.
        Variant to = Variant::I2(555);
        EXPECT_EQ(ChangeType(c.from, c.to, &to), c.hr) << Describe(c.from);
        if (c.hr == S_OK) {
            EXPECT_EQ(to, c.expected) << Describe(c.from);
        }
    }
}

TEST(Guid, TextFormRoundTripsAndBadFormsAreRefused) {
    // The first three fields print as numbers. Of the last eight bytes, two form the group 9E51
    // and six the final group.
    const Guid g{0x5A0F3C21, 0x7D4E, 0x4B8A, {0x9E, 0x51, 0x2C, 0x6B, 0x7F, 0x0A, 0x1D, 0x01}};
    EXPECT_EQ(ToString(g), "{5A0F3C21-7D4E-4B8A-9E51-2C6B7F0A1D01}");
    EXPECT_EQ(ParseGuid(ToString(g)), g);
    EXPECT_EQ(ParseGuid("{5a0f3c21-7d4e-4b8a-9e51-2c6b7f0a1d01}"), g);
    // Besides wrong lengths and missing braces, the list has a '+' where a dash belongs and a '-'
    // where a digit belongs, which a lenient number parser could take for a sign.
    for (const char* bad : {"5A0F3C21-7D4E-4B8A-9E51-2C6B7F0A1D01", "{5A0F3C21-7D4E-4B8A-9E51-2C6B7F0A1D0}",
                            "{5A0F3C21-7D4E-4B8A-9E51-2C6B7F0A1D0G}", "{5A0F3C21+7D4E-4B8A-9E51-2C6B7F0A1D01}",
                            "{-A0F3C21-7D4E-4B8A-9E51-2C6B7F0A1D01}", "../../etc/passwd/xxxxxxxxxxxxxxxxxxxxxxxx", ""})
        EXPECT_FALSE(ParseGuid(bad)) << bad;
}

TEST(Gbk, TextsConvertBothWaysAndNeverSplitACharacter) {
    // Each Chinese character takes three bytes in UTF-8 and two in GBK, so 8 bytes become 6.
    const std::string utf8 = "ab\xE4\xBD\xA0\xE5\xA5\xBD";  // "ab" and two Chinese characters
    const std::string gbk = ToGbk(utf8);
    EXPECT_EQ(gbk, "ab\xC4\xE3\xBA\xC3");
    EXPECT_EQ(FromGbk(gbk), utf8);
    // What GBK cannot hold, and bytes that are not GBK, are replaced.
    EXPECT_EQ(ToGbk("x\xF0\x9F\x98\x80y"), "x?y");
    EXPECT_EQ(ToGbk("x\xFFy"), "x?y");
    EXPECT_EQ(FromGbk("x\xFFy"), "x\xEF\xBF\xBDy");
    // C4 begins a two-byte character, but the text ends there, so the lone byte is replaced.
    EXPECT_EQ(FromGbk("x\xC4"), "x\xEF\xBF\xBD");
    // A cut keeps whole characters.
    EXPECT_EQ(CutGbk(gbk, 3), "ab");
    // Four bytes hold "ab" and one whole character. A limit of 3 falls inside that character, so
    // only 2 bytes are kept.
    EXPECT_EQ(CutGbk(gbk, 4), "ab\xC4\xE3");
    EXPECT_EQ(CutGbk(gbk, 100), gbk);
}

}  // namespace
