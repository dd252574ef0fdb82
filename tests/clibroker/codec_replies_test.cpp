// Reply heads and bodies from hand-written bytes, both ways.
#include <gtest/gtest.h>

#include <cstring>

#include "clibroker/codec_replies.h"
#include "codec_bytes.h"

namespace {

using namespace codectest;

TEST(CodecReplies, HeadsOfThinAndJmsClients) {
    // A thin head has 10 bytes whatever the outcome: two for the call, four for the result, four
    // for the error number. A JMS head stops after the result on success and adds a counted text
    // on failure; the count is in bytes, so "no" in two-byte characters gives 4.
    const struct {
        const char* name;
        int client;
        ReplyHead head;
        Bytes bytes;
    } cases[] = {
        {"thin failure", kClientThin, {{'C', 3}, -1, 41, ""}, Hex("4303 FFFFFFFF 00000029")},
        {"thin success", kClientThin, {{'P', 0}, 0, 0, ""}, Hex("5000 00000000 00000000")},
        {"JMS success has no text", kClientJms, {{'S', 0}, 0, 0, ""}, Hex("5300 00000000")},
        {"JMS failure", kClientJms, {{'M', 4}, -1, 0, "no"}, Hex("4D04 FFFFFFFF 00000004 006E 006F")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions are held against the written bytes, so a mistake shared by encoder and
        // decoder cannot cancel itself out.
        EXPECT_EQ(EncodeReplyHead(c.client, c.head), c.bytes);
        const auto decoded = DecodeReplyHead(c.client, c.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->head, c.head.head);
        EXPECT_EQ(decoded->result, c.head.result);
        // The JMS cases keep this at 0 because their bytes have no place for it.
        EXPECT_EQ(decoded->zorErrno, c.head.zorErrno);
        EXPECT_EQ(decoded->errorText, c.head.errorText);
    }
}

TEST(CodecReplies, AJmsErrorTextIsCutTo200Characters) {
    const Bytes bytes = EncodeReplyHead(kClientJms, {{'M', 1}, -1, 0, std::string(250, 'e')});
    // Two bytes of call, four of result and four of count, then 200 characters at two bytes each.
    EXPECT_EQ(bytes.size(), 2u + 4 + 4 + 400);
    EXPECT_EQ(DecodeReplyHead(kClientJms, bytes)->errorText, std::string(200, 'e'));
}

// All three records are filled in for every reply, though a layout such as C2 writes only the
// first; an encoder that added an unwanted one would be caught by the byte comparison.
MsgReply Msg(char msgType, std::string fileName = "", std::int64_t length = 0) {
    MsgReply reply{0x65, SampleMsgInfo(), SampleEvent(), SamplePs(), std::move(fileName), length};
    reply.info.MsgType = msgType;
    return reply;
}

// Byte 4 of the record is the message type, right behind the version text. It is set here just as
// Msg sets the field, so the two stay in step.
Bytes InfoWire(char msgType) {
    Bytes wire = SampleMsgInfoWire();
    wire[4] = static_cast<std::uint8_t>(msgType);
    return wire;
}

TEST(CodecReplies, EveryBodyLayoutFromItsBytesAndBack) {
    // The list names types 0, 1 and 2 even when they are empty: each is written as its number and
    // a record count, so a type without records takes 8 bytes.
    const JndiReply noRecords{{{0, {}}, {1, {}}, {2, {}}}};
    const JndiReply oneRecord{{{0, {{"a", "b"}}}, {1, {}}, {2, {}}}};
    // The bytes end where the content begins, and the content is kept apart because the body
    // encoder does not write it. C3 and P8 state its length as the length text, C8 as a 4-byte
    // number.
    const struct {
        const char* name;
        int client;
        CallHead head;
        ReplyBody body;
        Bytes bytes;
        Bytes content;
    } cases[] = {
        {"S0", kClientJms, {'S', 0}, TextReply{"12"}, Hex("5300 00000004 0031 0032"), {}},
        {"M1", kClientJms, {'M', 1}, TextReply{"ab"}, Hex("4D01 00000004 0061 0062"), {}},
        {"M4", kClientJms, {'M', 4}, ValueReply{7}, Hex("4D04 00000007"), Text("jms body")},
        {"T1 without records", kClientJms, {'T', 1}, noRecords,
         Hex("5401 00000000 00000000 00000001 00000000 00000002 00000000"), {}},
        {"T1", kClientJms, {'T', 1}, oneRecord,
         Hex("5401 00000000 00000001 00000002 0061 00000002 0062 00000001 00000000 00000002 00000000"), {}},
        {"C0", kClientThin, {'C', 0}, ValueReply{0x65}, Hex("4300 00000065"), {}},
        {"C7", kClientThin, {'C', 7}, NodeNameReply{"N1"}, Hex("4307 00000002 4E31"), {}},
        {"C2", kClientThin, {'C', 2}, Msg(BUF_MSG), Hex("4302 00000065") + InfoWire(BUF_MSG), {}},
        {"C3 buffer", kClientThin, {'C', 3}, Msg(BUF_MSG, "", 2),
         Hex("4303 00000065") + InfoWire(BUF_MSG) + LengthText("2"), Text("xy")},
        {"C3 file", kClientThin, {'C', 3}, Msg(FILE_MSG, "f/x", 2),
         Hex("4303 00000065") + InfoWire(FILE_MSG) + Hex("00000003") + Text("f/x") + LengthText("2"), Text("xy")},
        {"C8", kClientThin, {'C', 8}, Msg(EVENT_MSG, "", 3),
         Hex("4308 00000065") + InfoWire(EVENT_MSG) + SampleEventWire() + Hex("00000003"), Text("abc")},
        {"P6", kClientThin, {'P', 6}, Msg(BUF_MSG), Hex("5006 00000065") + InfoWire(BUF_MSG), {}},
        {"P8", kClientThin, {'P', 8}, Msg(FILE_MSG, "g", 0),
         Hex("5008 00000065") + InfoWire(FILE_MSG) + SamplePsWire() + Hex("00000001") + Text("g") + LengthText("0"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(HasReplyBody(c.client, c.head));
        const EncodedBody encoded = EncodeReplyBody(c.client, c.head, c.body);
        ASSERT_TRUE(encoded.bytes) << encoded.error.text;
        EXPECT_EQ(*encoded.bytes, c.bytes);
        // The decoder gets the content too, and must find the end of the body by itself and hand
        // back the rest untouched.
        const Bytes group = c.bytes + c.content;
        const DecodedBody decoded = DecodeReplyBody(c.client, group);
        ASSERT_TRUE(decoded.body);
        EXPECT_EQ(decoded.head, c.head);
        EXPECT_EQ(Bytes(decoded.content.begin(), decoded.content.end()), c.content);
        // Encoding the decoded body again checks its fields without comparing each reply type
        // member by member.
        EXPECT_EQ(EncodeReplyBody(c.client, c.head, *decoded.body).bytes, c.bytes);
    }
}

TEST(CodecReplies, CallsWithoutABodyAndOverlongFileNamesAreNotComposed) {
    for (const CallHead head : {CallHead{'C', 1}, CallHead{'C', 9}, CallHead{'P', 3}})
        EXPECT_FALSE(HasReplyBody(kClientThin, head));
    // The same call has a body for a thin client, so the lookup depends on the client kind as well
    // as on the call.
    EXPECT_FALSE(HasReplyBody(kClientJms, {'C', 0}));
    // C0 replies with a number, so a text reply is turned down rather than written in another
    // layout.
    EXPECT_FALSE(EncodeReplyBody(kClientThin, {'C', 0}, TextReply{"x"}).bytes);

    // 518 characters is the longest file name accepted; one more is refused with code 2087, and
    // the message names the call it was meant for.
    EXPECT_TRUE(EncodeReplyBody(kClientThin, {'C', 3}, Msg(FILE_MSG, std::string(518, 'f'))).bytes);
    const EncodedBody tooLong = EncodeReplyBody(kClientThin, {'P', 8}, Msg(FILE_MSG, std::string(519, 'f')));
    EXPECT_FALSE(tooLong.bytes);
    EXPECT_EQ(tooLong.error.code, 2087);
    EXPECT_NE(tooLong.error.text.find("compose reply packet of zor_getsubmsg, because filename("), std::string::npos);
}

}  // namespace
