// JMS message bodies: what zor_buftojms wraps, zor_jmstobuf gives back byte
// for byte, with every property type read through the getters and their
// conversions; a body shorter than its fields say is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/jms_codec.h"
#include "api/zorapi.h"
#include "api_node.h"

namespace {

using namespace apitest;

// A body as a JMS client writes it, with the given message id text and the
// properties that write() adds.
std::string ClientBody(const std::string& msgId, const std::function<int(JmsWriter&)>& props,
                       const std::string& payload) {
    // The fields carry no tags, so their order and widths are the format itself. Moving or
    // resizing one line shifts everything behind it for the reader.
    JmsWriter w;
    w.U8(1);
    w.JavaString("node", 20);
    w.JavaString("LQ1", 40);
    w.I32(0);
    w.I32(1);
    w.I64(0);
    w.I32(4);
    w.JavaString(msgId, 40);
    w.I64(0);
    w.JavaString("", 34);
    w.JavaString("node", 20);
    w.JavaString("", 40);
    w.I32(0);
    w.JavaString("client", 256);
    w.U8(0);
    // The properties go to a writer of their own because their count stands in front of them in
    // the body and is known only once props has run.
    JmsWriter list;
    const int count = props(list);
    w.I32(count);
    w.Bytes(list.bytes());
    w.I32(static_cast<int32_t>(payload.size()));
    w.Bytes(payload);
    // The string is built from the byte range, not from a pointer, so zero bytes inside the body
    // do not cut it short.
    return std::string(w.bytes().begin(), w.bytes().end());
}

const std::string kMsgId = "0x00000001,0x0002,0x0003";

// The returned 11 is written to the body as the property count, so it must be changed together
// with the list below.
int EveryType(JmsWriter& w) {
    const auto name = [&](const char* n, char type) {
        w.JavaString(n, 256);
        w.U8(static_cast<uint8_t>(type));
    };
    name("bool", 'B'), w.U8(1);
    // The byte 0xfe is read as signed, which makes it the -2 that the getters are expected to
    // return.
    name("byte", 'b'), w.U8(0xfe);
    name("short", 's'), w.I16(-300);
    name("int", 'I'), w.I32(70000);
    // The value lies above 32 bits on purpose. zor_getLongProperty hands out an int32_t, so only
    // the low part, 5, is expected to arrive.
    name("long", 'l'), w.I64((int64_t{1} << 32) + 5);
    name("float", 'f'), w.F32(1.5f);
    name("double", 'd'), w.F64(-2.25);
    name("text", 'S'), w.JavaString("hello", 256);
    name("number", 'S'), w.JavaString("42", 256);
    name("yes", 'S'), w.JavaString("true", 256);
    name("YES", 'S'), w.JavaString("TRUE", 256);
    return 11;
}

// Unwraps body; its payload, or "<error n>".
std::string Unwrap(ZOR_ID& id, const std::string& body, char compress = 0, char crypt = 0, int orgLen = 0) {
    ZORMSG_INFO info = BufferMessage(kLocalQ, body);
    info.CompressFlag = compress;
    info.CryptFlag = crypt;
    info.OrgMsgLen = orgLen;
    // The call takes a writable pointer and moves it to the payload. Working on a copy keeps the
    // caller's body intact, and the result is copied out before that copy goes away.
    std::string copy = body;
    char* content = copy.data();
    if (zor_jmstobuf(&id, &info, &content) != 0) return "<error " + std::to_string(id.zorerrno) + ">";
    return std::string(content, static_cast<size_t>(info.MsgLen));
}

TEST(ApiJms, EveryPropertyTypeIsReadThroughItsGettersAndConversions) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([&] {
        ZOR_ID id = Login();
        int32_t i = 0;
        // The getters read the properties left by the latest unwrapping, so before the first one
        // they can only fail with 802.
        EXPECT_EQ(zor_getIntProperty(&id, "int", &i), -1);
        EXPECT_EQ(id.zorerrno, 802);  // no table yet
        ASSERT_EQ(Unwrap(id, ClientBody(kMsgId, EveryType, "payload")), "payload");

        struct IntCase {
            int (*get)(ZOR_ID*, const char*, int32_t*);
            const char* name;
            int32_t value;  // -1000 marks a refusal with the error below
            int error;
        };
        // A smaller number may be read as a larger type, but not the reverse: "int" works through
        // the long getter while "long" through the int getter gives 803. The text "TRUE" is not an
        // error, it just reads as 0, as only the lower-case form gives 1 here.
        const std::vector<IntCase> ints = {
            {zor_getIntProperty, "int", 70000, 0},      {zor_getIntProperty, "byte", -2, 0},
            {zor_getIntProperty, "short", -300, 0},     {zor_getIntProperty, "number", 42, 0},
            {zor_getIntProperty, "long", -1000, 803},   {zor_getIntProperty, "float", -1000, 803},
            {zor_getIntProperty, "missing", -1000, 804}, {zor_getLongProperty, "long", 5, 0},
            {zor_getLongProperty, "int", 70000, 0},     {zor_getBooleanProperty, "bool", 1, 0},
            {zor_getBooleanProperty, "yes", 1, 0},      {zor_getBooleanProperty, "YES", 0, 0},
            {zor_getBooleanProperty, "int", -1000, 803},
        };
        for (const IntCase& c : ints) {
            SCOPED_TRACE(c.name);
            // Starting from 99 shows that a refused getter sets the result to 0 instead of leaving
            // it untouched.
            int32_t got = 99;
            if (c.error == 0) {
                EXPECT_EQ(c.get(&id, c.name, &got), 0);
                EXPECT_EQ(got, c.value);
            } else {
                EXPECT_EQ(c.get(&id, c.name, &got), -1);
                EXPECT_EQ(id.zorerrno, c.error);
                EXPECT_EQ(got, 0);
            }
        }
        int16_t s = 0;
        EXPECT_EQ(zor_getShortProperty(&id, "byte", &s), 0);
        EXPECT_EQ(s, -2);
        signed char b = 0;
        EXPECT_EQ(zor_getByteProperty(&id, "byte", &b), 0);
        EXPECT_EQ(b, -2);
        EXPECT_EQ(zor_getByteProperty(&id, "short", &b), -1);
        float f = 0;
        EXPECT_EQ(zor_getFloatProperty(&id, "float", &f), 0);
        EXPECT_EQ(f, 1.5f);
        double d = 0;
        EXPECT_EQ(zor_getDoubleProperty(&id, "double", &d), 0);
        EXPECT_EQ(d, -2.25);
        EXPECT_EQ(zor_getDoubleProperty(&id, "float", &d), 0);
        EXPECT_EQ(d, 1.5);
        char* text = nullptr;
        EXPECT_EQ(zor_getStringProperty(&id, "text", &text), 0);
        EXPECT_STREQ(text, "hello");
        EXPECT_EQ(zor_getStringProperty(&id, "int", &text), -1);
        // The result follows the API's convention and not that of a boolean: 0 means the property
        // is there, -1 that it is not.
        EXPECT_EQ(zor_propertyExists(&id, "double"), 0);
        // The number is cleared first so that the one checked below must come from this call and
        // not from the refused string getter.
        id.zorerrno = 0;
        EXPECT_EQ(zor_propertyExists(&id, "nothing"), -1);
        EXPECT_EQ(id.zorerrno, ZORE_JMSNAME);
        zor_logout(&id);
    });
}

TEST(ApiJms, BodiesRoundTripPlainCompressedAndEncrypted) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([&] {
        ZOR_ID id = Login();
        const std::string payload = TextBytes(5000);
        struct Case {
            char compress, crypt;
            std::vector<const char*> props;
        };
        // The flags are 4 in the JMS calls, where the plain gets use 1. Each entry also lists the
        // properties that the wrapping must have added, the original size among them whenever
        // either step was done.
        for (const Case& c : {Case{0, 0, {}}, Case{4, 0, {"JMS_ZOR_Compressed", "JMS_ZOR_SRC_SIZE"}},
                              Case{0, 4, {"JMS_ZOR_Encrypted", "JMS_ZOR_SRC_SIZE"}},
                              Case{4, 4, {"JMS_ZOR_Compressed", "JMS_ZOR_Encrypted", "JMS_ZOR_SRC_SIZE"}}}) {
            SCOPED_TRACE(std::to_string(c.compress) + "/" + std::to_string(c.crypt));
            ZORMSG_INFO info = BufferMessage(kLocalQ, payload);
            info.CompressFlag = c.compress;
            info.CryptFlag = c.crypt;
            char* body = nullptr;
            ASSERT_EQ(zor_buftojms(&id, &info, payload.data(), &body, 9), 0) << id.zorerrno;
            EXPECT_EQ(static_cast<uint8_t>(body[0]), 5);  // an unknown JMS type becomes 5
            EXPECT_EQ(info.OrgMsgLen, 5000);
            const std::string wrapped(body, static_cast<size_t>(info.MsgLen));
            // The comparison works both ways: the payload must be readable in a plain body and
            // must not be found in a compressed or encrypted one.
            EXPECT_EQ(wrapped.find(payload) != std::string::npos, c.compress == 0 && c.crypt == 0);
            // The flags and the original length are passed along separately, because they travel
            // in the message's description and the sealed body can't be opened without them.
            EXPECT_EQ(Unwrap(id, wrapped, c.compress, c.crypt, info.OrgMsgLen), payload);
            for (const char* p : c.props) EXPECT_EQ(zor_propertyExists(&id, p), 0) << p;
            if (!c.props.empty()) {
                int32_t size = 0;
                EXPECT_EQ(zor_getIntProperty(&id, "JMS_ZOR_SRC_SIZE", &size), 0);
                EXPECT_EQ(size, 5000);
            }
        }
        // Incompressible bytes stay plain and say so.
        const std::string noise = NoiseBytes(3000);
        ZORMSG_INFO info = BufferMessage(kLocalQ, noise);
        info.CompressFlag = 4;
        char* body = nullptr;
        ASSERT_EQ(zor_buftojms(&id, &info, noise.data(), &body, 1), 0);
        // The flag is cleared by the call, so the receiver will not try to decompress. That is why
        // the body is unwrapped below with no flags at all.
        EXPECT_EQ(info.CompressFlag, 0);
        EXPECT_EQ(Unwrap(id, std::string(body, static_cast<size_t>(info.MsgLen))), noise);
        EXPECT_EQ(zor_propertyExists(&id, "JMS_ZOR_Compressed"), -1);

        // The flag values of the put are refused.
        info.CompressFlag = 1;
        EXPECT_EQ(zor_buftojms(&id, &info, noise.data(), &body, 1), -1);
        EXPECT_EQ(id.zorerrno, 3);
        zor_logout(&id);
    });
}

TEST(ApiJms, ShortOrMalformedBodiesAreRefused) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([&] {
        ZOR_ID id = Login();
        // The cuts start with an empty body and stay below the full size, so even a body that
        // lacks only the end of its payload must be refused.
        const std::string good = ClientBody(kMsgId, EveryType, "payload");
        // Dropping the first character turns the leading "0x" into "x", which is enough for the
        // message id to be rejected.
        EXPECT_EQ(Unwrap(id, ClientBody(kMsgId.substr(1), EveryType, "x")), "<error 801>");
        // Every cut of a good body, and a property count far beyond the bytes.
        for (size_t cut = 0; cut < good.size(); cut += 7)
            EXPECT_EQ(Unwrap(id, good.substr(0, cut)), "<error 801>") << cut;
        // No property follows the count of 0x7fffffff. The refusal has to come from running out of
        // bytes, and the count must not be used to reserve memory beforehand.
        EXPECT_EQ(Unwrap(id, ClientBody(kMsgId, [](JmsWriter&) { return 0x7fffffff; }, "x")), "<error 801>");
        // A sealed body that claims a negative original length.
        EXPECT_EQ(Unwrap(id, good, 4, 0, -1), "<error 3>");
        zor_logout(&id);
    });
}

}  // namespace
