// Requests of JMS and thin clients: every field layout from hand-written
// bytes, back to the same bytes, and the refusals of short or malformed
// first packets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "clibroker/codec_requests.h"
#include "codec_bytes.h"

namespace {

using namespace codectest;

// Compares raw bytes, so padding and anything behind a text's NUL count as well; records built
// other than from zeroed memory could differ here with equal fields.
bool SameInfo(const ZORMSG_INFO& a, const ZORMSG_INFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One request in wire form with its expected fields. The bytes serve twice, as input to the
// decoder and as the expected output of the encoder.
struct Golden {
    const char* name;
    int client;
    Bytes bytes;
    // Uses std::get on the fields, which throws when the decoder picked another layout, so the
    // check covers the record type too.
    std::function<void(const Request&)> check;
};

// JavaString "ab": 4 bytes, 00 61 00 62.
const Bytes kJavaAb = Hex("00000004 0061 0062");
// A zero count with no characters behind it. These constants are built in the order they stand, so
// kJmsHead, which joins in kJavaAb, has to stay below it.
const Bytes kJavaEmpty = Hex("00000000");
// A JmsMessageBody start: type 1, node "ab", destination "ab", destination
// type 1, delivery mode 2, expiration 3, priority 4, a 24-character id, time,
// correlation id "ab", then the rest of the body.
const Bytes kJmsHead = Hex("01") + kJavaAb + kJavaAb + Hex("00000001 00000002 0000000000000003 00000004") +
                       Hex("00000030") + [] {
                           // Spells the id in two-byte characters, a zero byte before each: 24
                           // characters give 48 bytes, the 0x30 counted just ahead.
                           Bytes units;
                           for (const char c : std::string("0x00000001,0x0002,0x0003")) units.push_back(0), units.push_back(c);
                           return units;
                       }() + Hex("0000000000000009") + kJavaAb + Hex("EEEE");

const std::vector<Golden>& Goldens() {
    // Built on the first call, from inside a test, when the namespace constants it uses are
    // already set.
    static const std::vector<Golden> goldens{
        {"S0", kClientJms, Hex("5300 01 00000002"),
         [](const Request& r) {
             // The flag takes one byte and the mode four, so the fields are 5 bytes long and
             // unaligned.
             const auto& f = std::get<SessionCreateRequest>(r.fields);
             EXPECT_EQ(f.transacted, 1);
             EXPECT_EQ(f.ackMode, 2);
         }},
        {"R1", kClientJms, Hex("5201 FFFFFFFE"),
         [](const Request& r) { EXPECT_EQ(std::get<ValueRequest>(r.fields).value, -2); }},
        {"M1", kClientJms, Hex("4D01 00000000") + kJmsHead,
         [](const Request& r) {
             const auto& f = std::get<QueMsgSndRequest>(r.fields);
             // The whole body stays in bodyStart, with the trailing EEEE that the header does not
             // cover; the four zero bytes ahead of it belong to neither. Encoding can then give
             // back the parts the header does not hold.
             EXPECT_EQ(f.bodyStart, kJmsHead);
             EXPECT_EQ(f.header.destination, "ab");
             EXPECT_EQ(f.header.expiration, 3);
             EXPECT_EQ(f.header.priority, 4);
             EXPECT_EQ(f.header.messageId, "0x00000001,0x0002,0x0003");
             EXPECT_EQ(f.header.correlationId, "ab");
         }},
        {"M4", kClientJms, Hex("4D04") + kJavaAb + kJavaEmpty + Hex("00000007 00000000000001F4"),
         [](const Request& r) {
             // The registration id takes four bytes and the timeout eight: 0x1F4 is 500.
             const auto& f = std::get<QueMsgRcvRequest>(r.fields);
             EXPECT_EQ(f.node, "ab");
             EXPECT_EQ(f.queue, "");
             EXPECT_EQ(f.registrationId, 7);
             EXPECT_EQ(f.timeout, 500);
         }},
        {"R0", kClientJms, Hex("5200") + kJavaAb + kJavaAb + Hex("01 00") + kJavaEmpty + kJavaAb + Hex("05"),
         [](const Request& r) {
             // Two texts, two single bytes, two more texts and a last byte. The third text is
             // empty, so the selector is found only if a zero count uses up just its own four
             // bytes.
             const auto& f = std::get<QueRcvRegRequest>(r.fields);
             EXPECT_EQ(f.type, 1);
             EXPECT_EQ(f.selector, "ab");
             EXPECT_EQ(f.flag, 5);
         }},
        {"R2", kClientJms, Hex("5202") + kJavaAb,
         [](const Request& r) { EXPECT_EQ(std::get<UnsubscribeRequest>(r.fields).subscription, "ab"); }},
        {"T1", kClientJms, Hex("5401"),
         [](const Request& r) { EXPECT_TRUE(std::holds_alternative<NoFieldsRequest>(r.fields)); }},
        {"T3", kClientJms, Hex("5403 00000002") + kJavaAb + kJavaEmpty,
         [](const Request& r) {
             const auto& f = std::get<JndiConfRequest>(r.fields);
             EXPECT_EQ(f.jndiType, 2);
             EXPECT_EQ(f.nickName, "ab");
         }},
        {"C0", kClientThin, Hex("4300 00000003"),
         [](const Request& r) { EXPECT_EQ(std::get<ValueRequest>(r.fields).value, 3); }},
        {"C2", kClientThin, Hex("4302 00000065") + SampleMsgInfoWire(),
         [](const Request& r) {
             const auto& f = std::get<MsgRequest>(r.fields);
             EXPECT_EQ(f.rgsLoc, 0x65);
             EXPECT_TRUE(SameInfo(f.info, SampleMsgInfo()));
         }},
        {"C3", kClientThin, Hex("4303 00000065 FFFFFF9C") + SampleMsgInfoWire(),
         [](const Request& r) {
             const auto& f = std::get<MsgRequest>(r.fields);
             // FFFFFF9C read as a signed number. The wait stands between the first value and the
             // record, and C2, which shares this request type, has no such field.
             EXPECT_EQ(f.wait, -100);
             EXPECT_TRUE(SameInfo(f.info, SampleMsgInfo()));
         }},
        {"C8", kClientThin,
         Hex("4308 00000065 00000002") + Text("Q1") + Hex("00000005") + SampleMsgInfoWire() + SampleEventWire(),
         [](const Request& r) {
             // A thin client's queue name is counted in single bytes, 2 for "Q1", whereas JMS
             // texts use two per character. The wait comes after it, so its position moves with
             // the name's length.
             const auto& f = std::get<GetEventRequest>(r.fields);
             EXPECT_EQ(f.queue, "Q1");
             EXPECT_EQ(f.wait, 5);
             EXPECT_EQ(f.event.style, 0x102);
             EXPECT_EQ(f.event.evTime, 0x61626364);
         }},
        // The selector's MsgLen is not 0, so the event record follows.
        {"C9 with event", kClientThin, Hex("4309 00000065") + SampleMsgInfoWire() + SampleEventWire(),
         [](const Request& r) { EXPECT_STREQ(std::get<DelMsgRequest>(r.fields).event.reason, "why"); }},
        {"P2", kClientThin, Hex("5002 00000065") + SampleMsgInfoWire() + SamplePsWire(),
         [](const Request& r) {
             const auto& f = std::get<PsRequest>(r.fields);
             EXPECT_STREQ(f.ps.TopicName, "a/b");
             EXPECT_EQ(f.ps.QueryTime, 0x01020304);
         }},
        {"P8", kClientThin, Hex("5008 00000065 0000000A") + SampleMsgInfoWire() + SamplePsWire(),
         [](const Request& r) {
             // The wait, 0x0A, comes before both records; P2 decodes into the same type but its
             // bytes have no wait.
             const auto& f = std::get<PsRequest>(r.fields);
             EXPECT_EQ(f.wait, 10);
             EXPECT_EQ(f.ps.persistFlag, 1);
         }},
    };
    return goldens;
}

TEST(CodecRequests, EveryLayoutDecodesFromItsBytesAndEncodesBackToThem) {
    for (const Golden& g : Goldens()) {
        SCOPED_TRACE(g.name);
        const DecodedRequest decoded = DecodeRequest(g.client, g.bytes);
        ASSERT_TRUE(decoded.request) << decoded.error.text;
        // The first byte of the packet is the call letter itself.
        EXPECT_EQ(decoded.request->head.type, static_cast<char>(g.bytes[0]));
        g.check(*decoded.request);
        // The encoder returns an optional; an empty one compares unequal to the bytes, so a
        // refusal fails here too.
        EXPECT_EQ(EncodeRequest(g.client, *decoded.request), g.bytes);
    }
}

TEST(CodecRequests, ADeleteWithoutLengthCarriesNoEventRecord) {
    ZORMSG_INFO info = SampleMsgInfo();
    // The length decides whether the event record is written: the request below still carries a
    // filled event, yet it is left out. With a length other than 0 the packet would be 144 bytes
    // longer.
    info.MsgLen = 0;
    Request request{{'C', 9}, DelMsgRequest{0x65, info, SampleEvent()}};
    const auto bytes = EncodeRequest(kClientThin, request);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 2u + 4 + 308);
    // The decoder goes by the same length, so it accepts the shorter packet instead of reporting
    // missing bytes.
    EXPECT_TRUE(DecodeRequest(kClientThin, *bytes).request);
}

TEST(CodecRequests, TextsAreCutToTheirFieldsAndRecordTextsEndInside) {
    // 0x2E is 46 bytes, two for each of the 23 characters.
    Bytes longNode = Hex("0000002E");  // 23 characters, 3 more than kept
    for (int k = 0; k < 23; ++k) longNode = longNode + Hex("0041");
    const DecodedRequest m4 = DecodeRequest(kClientJms, Hex("4D04") + longNode + kJavaAb + Hex("00000001 0000000000000000"));
    ASSERT_TRUE(m4.request) << m4.error.text;
    const auto& f = std::get<QueMsgRcvRequest>(m4.request->fields);
    EXPECT_EQ(f.node, std::string(20, 'A'));
    EXPECT_EQ(f.queue, "ab");  // the next field is found by the declared count

    Bytes info = SampleMsgInfoWire();
    // Fills all 41 bytes of the field. The decoder must end the text within it, so 40 characters
    // remain and strlen does not run on into the next field.
    std::fill(info.begin() + 123, info.begin() + 164, 'Q');  // no NUL in QueName
    const DecodedRequest c3 = DecodeRequest(kClientThin, Hex("4303 00000001 00000000") + info);
    ASSERT_TRUE(c3.request);
    EXPECT_EQ(std::strlen(std::get<MsgRequest>(c3.request->fields).info.QueName), 40u);
}

TEST(CodecRequests, MalformedFirstPacketsAreRefusedWithTheirTexts) {
    // The id's count of 2 bytes covers a single character where 24 are required. The case below
    // adds a time and an empty correlation id, so the id is the only thing wrong with the packet.
    Bytes shortId = Hex("01") + kJavaAb + kJavaAb + Hex("00000001 00000002 0000000000000003 00000004 00000002 0041");
    // The sizes in most of these texts leave out the two call bytes: the put with one byte too
    // many has 4 + 308 + 1 = 313, and the short get has 4 + 1 = 5. Counts are signed, so FFFFFFFE
    // is -2 and 80000000 is negative as well, while 0x64 asks for 100 bytes where 2 follow.
    const struct {
        const char* name;
        int client;
        Bytes bytes;
        int code;
        const char* text;
    } cases[] = {
        {"one byte", kClientThin, Hex("43"), 2081, "JmsPacket_AnalyzeDispatchPara: data len(1) is less than head"},
        {"unknown call", kClientJms, Hex("4302"), 2083, "Cannot find AnalyzeTable for whose CallType=[C,43], CallId = 2"},
        {"thin call on a JMS connection", kClientJms, Hex("4300 00000001"), 2083, "CallId = 0"},
        {"short thin fields", kClientThin, Hex("4303 00000001 00"), 2082,
         " cannot analyze receiving packet for zor_getmsg; size(5) is too small"},
        {"put with a content byte too early", kClientThin, Hex("4302 00000001") + SampleMsgInfoWire() + Hex("00"), 2082,
         " first packet of zor_putmsg can only contain zorid and msginfo; size(313) is not correct"},
        {"publish without its record", kClientThin, Hex("5002 00000001") + SampleMsgInfoWire(), 2082,
         " first packet of zor_pub can only contain zorid , msginfo, psInfo; size(312) is not correct"},
        {"send with an empty body", kClientJms, Hex("4D01 00000000"), 2089,
         "JmsPacket_Analyze_QueMsgSnd analyze field's length is not enough; size=4"},
        {"send with a short message id", kClientJms, Hex("4D01 00000000") + shortId + Hex("0000000000000000") + kJavaEmpty,
         2089, "JmsPacket_Analyze_QueMsgSnd analyze : MSGID from client's length(2) doesn't equals(24)"},
        {"count past the data", kClientJms, Hex("5202 00000064 0041"), 2089,
         "JmsPacket_Analyze_Unsubsribe analyze field's length is more than given length; size=6"},
        {"negative count", kClientJms, Hex("5202 FFFFFFFE"), 2089, "JmsPacket_Analyze_Unsubsribe analyze field's"},
        {"short JNDI record", kClientJms, Hex("5402 00000001"), 2089,
         "JndiPacket_Analyze_AddConf: length of packet's field part is not enough; size=4"},
        {"negative event queue count", kClientThin, Hex("4308 00000001 80000000"), 2082, "for zor_getevent; size(8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedRequest decoded = DecodeRequest(c.client, c.bytes);
        EXPECT_FALSE(decoded.request);
        EXPECT_EQ(decoded.error.code, c.code);
        // Only a fragment is looked for, so the wording around it may vary; the full text is
        // printed on a mismatch.
        EXPECT_NE(decoded.error.text.find(c.text), std::string::npos) << decoded.error.text;
    }
}

TEST(CodecRequests, ARecordOfAnotherLayoutIsNotEncoded) {
    // C3 needs a message request, so a bare value does not fit. The next line uses a value that
    // would suit C0 for a thin client, but JMS has no such call.
    EXPECT_FALSE(EncodeRequest(kClientThin, Request{{'C', 3}, ValueRequest{1}}));
    EXPECT_FALSE(EncodeRequest(kClientJms, Request{{'C', 0}, ValueRequest{1}}));
}

}  // namespace
