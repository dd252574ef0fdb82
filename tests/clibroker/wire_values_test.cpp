// The value encodings: strings cut and skipped by their declared counts,
// length texts, and reads that never run past the data.
#include <gtest/gtest.h>

#include "clibroker/wire_records.h"
#include "clibroker/wire_values.h"
#include "codec_bytes.h"

namespace {

using namespace codectest;

// Feeds hand-written bytes to WireReader and ParseLengthText, and compares what WireWriter
// produces with expected bytes. The reader moves through its data as it goes and carries a failure
// state, so each check depends on the reads made before it. The record test joins both sides: it
// writes three records into one buffer and reads them back in the same order.
TEST(WireValues, StringsKeepAtMostTheirMaximumAndSkipByTheirCount) {
    const struct {
        const char* name;
        bool java;
        Bytes bytes;
        std::size_t max;
        std::string text;
        bool ok;
    } cases[] = {
        {"java within", true, Hex("00000004 0061 0062 FF"), 5, "ab", true},
        {"java cut", true, Hex("00000006 0061 0062 0063 FF"), 2, "ab", true},
        {"java high bytes dropped", true, Hex("00000002 4161 FF"), 5, "a", true},
        {"java odd count", true, Hex("00000003 0061 00 FF"), 5, "a", true},
        {"java past the data", true, Hex("00000008 0061"), 5, "", false},
        {"java negative", true, Hex("FFFFFFFC 0061 0062"), 5, "", false},
        {"bytes cut", false, Hex("00000003 616263 FF"), 2, "ab", true},
        {"bytes cut at a NUL", false, Hex("00000003 610063 FF"), 5, "a", true},
        {"bytes empty", false, Hex("00000000 FF"), 5, "", true},
        {"bytes negative", false, Hex("80000000 FF"), 5, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireReader in(c.bytes);
        // Starts non-empty, so the rows that fail must be seen to clear the text: they expect ""
        // and not "old".
        std::string text = "old";
        if (c.java) in.JavaString(text, c.max);
        else in.ByteString(text, c.max);
        EXPECT_EQ(in.ok(), c.ok);
        EXPECT_EQ(text, c.text);
        if (!c.ok) continue;
        // The FF after each field marks where reading must resume. In "java cut" the count is 6
        // and the maximum 2: four bytes give "ab", and the other two must still be passed over to
        // reach FF.
        std::uint8_t next = 0;
        in.U8(next);
        EXPECT_EQ(next, 0xFF);  // the whole field was skipped
    }
}

TEST(WireValues, LengthTexts) {
    // Pads the body on the left with blanks to 32 characters and adds a NUL, so "42" gets 30
    // blanks and the field has 33 bytes. The min keeps the unsigned subtraction from wrapping if a
    // body is longer than 32.
    const auto text = [](std::string body) {
        Bytes bytes = Text(std::string(32 - std::min<std::size_t>(32, body.size()), ' ') + body) + Hex("00");
        return bytes;
    };
    EXPECT_EQ(ParseLengthText(text("0")), 0);
    EXPECT_EQ(ParseLengthText(text("9223372036854775807")), INT64_MAX);
    EXPECT_EQ(ParseLengthText(Text("00000000000000000000000000000042") + Hex("00")), 42);
    Bytes withoutNul = text("5");
    withoutNul.pop_back();
    // 9223372036854775808 is one more than INT64_MAX. The row with 31 blanks and "1a" has the full
    // 33 bytes, but an 'a' where the NUL belongs.
    for (const Bytes& bad : {text(""), text("-1"), text("1 2"), text("12a"), text("9223372036854775808"),
                             Text(std::string(31, ' ') + "1a"), withoutNul})
        EXPECT_FALSE(ParseLengthText(bad));

    // The writer pads with blanks, although the parser takes leading zeros as well.
    WireWriter out;
    out.LengthText(1234);
    EXPECT_EQ(out.bytes(), text("1234"));
}

TEST(WireValues, ReadsPastTheDataFailAndYieldZeros) {
    WireReader in(Hex("0102"));
    // Starts at 7 so that the zero can only come from the failed read: two bytes are there and
    // four are needed.
    std::int32_t value = 7;
    in.I32(value);
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(value, 0);
    std::uint8_t after = 7;
    in.U8(after);  // a failed reader stays failed
    EXPECT_EQ(after, 0);
}

TEST(WireRecords, MessageAndEventRecordsHaveTheirWireForms) {
    WireWriter out;
    MsgInfoWire(out, SampleMsgInfo());
    EventInfoWire(out, SampleEvent());
    PsInfoWire(out, SamplePs());
    EXPECT_EQ(out.bytes(), SampleMsgInfoWire() + SampleEventWire() + SamplePsWire());

    WireReader in(out.bytes());
    ZORMSG_INFO info;
    ZOREVENT_INFO event;
    ZORPS_INFO ps;
    MsgInfoWire(in, info);
    EventInfoWire(in, event);
    PsInfoWire(in, ps);
    ASSERT_TRUE(in.ok());
    const ZORMSG_INFO sample = SampleMsgInfo();
    // Compares whole structures, so bytes behind a text's NUL and any padding must match too.
    EXPECT_EQ(std::memcmp(&info, &sample, sizeof info), 0);
    EXPECT_EQ(event.evTime, SampleEvent().evTime);
    EXPECT_EQ(ps.QueryTime, SamplePs().QueryTime);
}

}  // namespace
