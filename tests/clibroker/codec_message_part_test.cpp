// The message part of a thin put or publish: file name, content length and
// the first content bytes, checked against what the group carries.
#include <gtest/gtest.h>

#include <cstring>

#include "clibroker/codec_message_part.h"
#include "codec_bytes.h"

namespace {

using namespace codectest;

// The two calls carry the content length differently: a put as the 33-byte length text, a publish
// as a 4-byte big-endian number.
constexpr CallHead kPut{'C', 2};
constexpr CallHead kPub{'P', 2};

TEST(CodecMessagePart, PutAndPublishPartsDecodeAndEncodeBack) {
    // groupLeft counts all bytes the group still has, including those of later packets, while
    // contentHere counts only the content in this one. In the two-packet case 33 + 5 are announced
    // but 33 + 3 are here, so the length is 5 and the content 3.
    const struct {
        const char* name;
        CallHead head;
        char msgType;
        Bytes bytes;
        std::int64_t groupLeft;
        std::string fileName;
        std::int64_t length;
        std::size_t contentHere;
    } cases[] = {
        {"empty buffer put", kPut, BUF_MSG, LengthText("0"), 33, "", 0, 0},
        {"buffer put, content over two packets", kPut, BUF_MSG, LengthText("5") + Text("abc"), 33 + 5, "", 5, 3},
        {"file put", kPut, FILE_MSG, Hex("00000003") + Text("a/b") + LengthText("2") + Text("xy"), 7 + 33 + 2, "a/b", 2,
         2},
        {"publish", kPub, BUF_MSG, Hex("00000004") + Text("abcd"), 8, "", 4, 4},
        {"file publish", kPub, FILE_MSG, Hex("00000001") + Text("f") + Hex("00000000"), 9, "f", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedMessagePart decoded = DecodeMessagePart(c.head, c.msgType, c.bytes, c.groupLeft);
        // Fatal on purpose, since the lines below dereference the part.
        ASSERT_TRUE(decoded.part) << decoded.error.text;
        EXPECT_EQ(decoded.part->fileName, c.fileName);
        EXPECT_EQ(decoded.part->contentLength, c.length);
        EXPECT_EQ(decoded.content.size(), c.contentHere);
        // The encoder writes only the name and length; the content is appended before comparing
        // with the input.
        const Bytes header = EncodeMessagePart(c.head, c.msgType, *decoded.part);
        EXPECT_EQ(header + Bytes(decoded.content.begin(), decoded.content.end()), c.bytes);
    }
}

TEST(CodecMessagePart, APutTurnsBackslashesIntoSlashesAndAPublishKeepsThem) {
    // The name has 5 characters behind a 4-byte count, and the length text fills 33 bytes, so the
    // group of 42 leaves no content.
    const Bytes part = Hex("00000005") + Text("a\\b\\c") + LengthText("0");
    EXPECT_EQ(DecodeMessagePart(kPut, FILE_MSG, part, 5 + 4 + 33).part->fileName, "a/b/c");
    const Bytes pub = Hex("00000003") + Text("a\\b") + Hex("00000000");
    // The group adds up the same way, 3 + 4 + 4, so the name's treatment is the only difference
    // under test.
    EXPECT_EQ(DecodeMessagePart(kPub, FILE_MSG, pub, 3 + 4 + 4).part->fileName, "a\\b");
}

TEST(CodecMessagePart, ABadLengthOrANameOutsideTheReceiveDirectoryIsRefused) {
    // Builds a put part that is consistent apart from its name, with the group size equal to the
    // bytes. The name's size goes into the last of the four count bytes, so names must stay below
    // 256 characters.
    const auto filePart = [](std::string name) {
        Bytes bytes = Hex("000000") + Bytes{static_cast<std::uint8_t>(name.size())} + Text(name) + LengthText("0");
        return std::pair{bytes, static_cast<std::int64_t>(bytes.size())};
    };
    // The stated length must equal what the group has left after the header: with 5 bytes left,
    // both 6 and 4 are refused. The name a\..\..\x goes one level down and two up, which shows
    // only when its backslashes count as separators.
    const struct {
        const char* name;
        CallHead head;
        char msgType;
        std::pair<Bytes, std::int64_t> part;
    } cases[] = {
        {"length beyond the group", kPut, BUF_MSG, {LengthText("6"), 33 + 5}},
        {"length short of the group", kPut, BUF_MSG, {LengthText("4"), 33 + 5}},
        {"length text with a sign", kPut, BUF_MSG, {LengthText("-1"), 33}},
        {"length text without digits", kPut, BUF_MSG, {LengthText(""), 33}},
        {"negative publish length", kPub, BUF_MSG, {Hex("FFFFFFFF"), 4}},
        {"truncated length", kPub, BUF_MSG, {Hex("0000"), 4}},
        {"parent directory", kPut, FILE_MSG, filePart("../x")},
        {"parent directory written with backslashes", kPut, FILE_MSG, filePart("a\\..\\..\\x")},
        {"absolute", kPut, FILE_MSG, filePart("/etc/x")},
        {"empty", kPut, FILE_MSG, filePart("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedMessagePart decoded = DecodeMessagePart(c.head, c.msgType, c.part.first, c.part.second);
        EXPECT_FALSE(decoded.part);
        // Bad lengths and bad names share this one code, so the case name in the trace is what
        // tells them apart.
        EXPECT_EQ(decoded.error.code, 2082);
    }
}

}  // namespace
