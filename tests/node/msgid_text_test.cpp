// Message ids as text: the 24-character form and the reader that takes it
// back, or three decimal numbers.
#include <gtest/gtest.h>

#include "node/msgid_text.h"

namespace {

// The length is fixed because every part is padded with zeros: 10 characters for the time, 6 for
// each half and 2 commas make 24.
TEST(MsgIdText, WritesTwentyFourCharacters) {
    EXPECT_EQ(MsgIdToStr({static_cast<std::int32_t>(0xFEDCBA98), 0x1A, 0xFFFF}), "0xFEDCBA98,0x001A,0xFFFF");
    EXPECT_EQ(MsgIdToStr({}).size(), kMsgIdTextSize);
}

// A part may have spaces around it, but there must be exactly three and each must fit its field:
// 65536 is one too many for 16 bits, 4294967296 for 32.
TEST(MsgIdText, ReadsDecimalOrHexadecimalParts) {
    const struct {
        const char* text;
        int result;
        ZORMSG_ID id;
    } cases[] = {
        {"0xFEDCBA98,0x001A,0xFFFF", 0, {static_cast<std::int32_t>(0xFEDCBA98), 0x1A, 0xFFFF}},
        {"12,34,56", 0, {12, 34, 56}},
        {" 12, 0x10 ,0", 0, {12, 16, 0}},
        {"12,34", -1, {}},
        {"12,34,", -1, {}},
        {"12,34,56,78", -1, {}},
        {"12,65536,1", -1, {}},
        {"12,1,-1", -1, {}},
        {"12,x,1", -1, {}},
        {"4294967296,1,1", -1, {}},
        {"", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with values of its own, so that the checks below show a refused text leaves the
        // caller's id untouched.
        ZORMSG_ID id{1, 2, 3};
        EXPECT_EQ(ParseCorrMsgId(c.text, &id), c.result);
        const ZORMSG_ID expected = c.result == 0 ? c.id : ZORMSG_ID{1, 2, 3};
        EXPECT_EQ(id.time, expected.time);
        EXPECT_EQ(id.id, expected.id);
        EXPECT_EQ(id.rgsLoc, expected.rgsLoc);
    }
}

}  // namespace
