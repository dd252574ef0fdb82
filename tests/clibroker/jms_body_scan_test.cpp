// What the JMS agent reads from and changes in a JMS body: the properties
// that steer the put, the message id a receiver sees, and M 1's priority
// and expiry mapping.
#include <gtest/gtest.h>

#include "broker_fixture.h"
#include "clibroker/jms_body_scan.h"
#include "clibroker/jms_session.h"
#include "jms_body_builder.h"

namespace {

using jmstest::Body;
using jmstest::Encode;

// Feeds bodies made by Encode to the functions that scan and patch a JMS body, then checks the
// number mappings used for sending and waiting. Scan passes the bytes to ParseJmsProperties, which
// returns a result and fills a ZORMSG_INFO; the tests compare both. The mappings need no body and
// are checked as plain tables.
class JmsBodyScanTest : public clibrokertest::BrokerTest {
protected:
    // MsgLen is set to the size of the bytes given before parsing. KNOWNQ is the only queue the
    // lookup accepts.
    int Scan(const std::vector<char>& body, ZORMSG_INFO* info, std::string* check = nullptr) {
        std::string ignored;
        info->MsgLen = static_cast<std::int32_t>(body.size());
        return ParseJmsProperties(body, info, check != nullptr ? check : &ignored,
                                  [](std::string_view q) { return q == "KNOWNQ"; });
    }
};

TEST_F(JmsBodyScanTest, PropertiesThatSteerThePut) {
    using jmstest::Bool;
    using jmstest::Int;
    using jmstest::Str;
    // The results add up: 1 for compressed, 2 for encrypted, 3 for both, with the matching flag
    // set to 4. A false property counts as absent, and the source size fills OrgMsgLen without
    // changing the result. An unknown queue and a name of 41 characters give the same error.
    const struct Case {
        std::vector<jmstest::Property> props;
        int result;
        char compress, crypt;
        std::int32_t orgLen;
    } cases[] = {
        {{}, 0, 0, 0, 0},
        {{{"JMS_ZOR_Compressed", 'B', Bool(true)}, {"JMS_ZOR_SRC_SIZE", 'I', Int(77)}}, 1, 4, 0, 77},
        {{{"JMS_ZOR_Encrypted", 'B', Bool(true)}}, 2, 0, 4, 0},
        {{{"JMS_ZOR_Compressed", 'B', Bool(true)}, {"JMS_ZOR_Encrypted", 'B', Bool(true)}}, 3, 4, 4, 0},
        {{{"JMS_ZOR_Compressed", 'B', Bool(false)}}, 0, 0, 0, 0},
        // Other types are skipped by their size, so what follows is read.
        {{{"b", 'b', {1}}, {"s", 's', {1, 2}}, {"f", 'f', {1, 2, 3, 4}}, {"l", 'l', std::vector<char>(8)},
          {"d", 'd', std::vector<char>(8)}, {"x", 'S', Str("text")}, {"JMS_ZOR_SRC_SIZE", 'I', Int(9)}},
         0, 0, 0, 9},
        {{{"JMS_ZOR_CheckQue", 'S', Str("KNOWNQ")}}, 0, 0, 0, 0},
        {{{"JMS_ZOR_CheckQue", 'S', Str("UNKNOWNQ")}}, kJmsNoCheckQueue, 0, 0, 0},
        {{{"JMS_ZOR_CheckQue", 'S', Str(std::string(41, 'Q'))}}, kJmsNoCheckQueue, 0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Body body;
        body.props = c.props;
        body.payload = "payload";
        // A fresh record for each case keeps flags from one body out of the next check.
        ZORMSG_INFO info{};
        EXPECT_EQ(Scan(Encode(body), &info), c.result) << i;
        EXPECT_EQ(info.CompressFlag, c.compress) << i;
        EXPECT_EQ(info.CryptFlag, c.crypt) << i;
        EXPECT_EQ(info.OrgMsgLen, c.orgLen) << i;
    }
}

TEST_F(JmsBodyScanTest, ShortOrMalformedBodiesAreRefusedWithoutReadingPastThem) {
    Body body;
    body.props = {{"JMS_ZOR_SRC_SIZE", 'I', jmstest::Int(5)}};
    body.payload = "abc";
    const std::vector<char> whole = Encode(body);
    ZORMSG_INFO info{};
    // Every cut before the end of the body length fails; from there the
    // scan passes (a file body is scanned on its first bytes only).
    const std::size_t lengthAt = whole.size() - 4 - body.payload.size();
    // Starts at 1 because an empty body is accepted, as the last check shows. With the payload
    // "abc", only the cuts that lose one to three bytes of payload pass.
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        const std::vector<char> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(Scan(part, &info) < 0, cut < lengthAt + 4) << cut;
    }
    body.messageId = "short";
    EXPECT_EQ(Scan(Encode(body), &info), -1);
    EXPECT_TRUE(Logged("MSGID from client's length(5) doesn't equals(24)"));
    EXPECT_EQ(Scan({}, &info), 0);
}

TEST_F(JmsBodyScanTest, TheMessageIdFieldTakesTheNodesId) {
    std::vector<char> body = Encode(Body{});
    // 24 characters, exactly the width of the default id field, so the replacement fits in place.
    const std::string id = "0x0000000A,0x0001,0x0002";
    ASSERT_EQ(ReplaceJmsMsgId(body, id), 0);
    Body want;
    want.messageId = id;
    // Comparing whole bodies shows that no byte outside the id field has changed.
    EXPECT_EQ(body, Encode(want));
    // A field of another size, or one beyond the bytes given, is refused.
    Body other;
    other.messageId = "0x1";
    std::vector<char> wrong = Encode(other);
    EXPECT_EQ(ReplaceJmsMsgId(wrong, id), -1);
    EXPECT_EQ(ReplaceJmsMsgId(std::span<char>(body.data(), 40), id), -1);
}

TEST(JmsSendMapping, PriorityAndExpiry) {
    // JMS priority 4 maps to 0, and the other values tried go up by one, so 3 becomes 4 and 9
    // becomes 10.
    const std::pair<int, int> priorities[] = {{4, 0}, {3, 4}, {9, 10}, {0, 1}, {5, 6}};
    for (const auto& [jms, kernel] : priorities) EXPECT_EQ(clibroker::KernelPriority(jms), kernel) << jms;
    constexpr std::int32_t timeV = 30;
    // Expirations of 1 and 30 are not above timeV and become timeV + 1, which is 31. Only the low
    // 32 bits count: 0x100000064 gives 100, and 0x100000000 gives 0 and so -1, like a plain 0.
    const std::pair<std::int64_t, std::int32_t> expiries[] = {
        {0, -1}, {30, 31}, {31, 31}, {1, 31}, {0x100000064LL, 100}, {0x100000000LL, -1}};
    for (const auto& [expiration, expiry] : expiries)
        EXPECT_EQ(clibroker::KernelExpiry(expiration, timeV), expiry) << expiration;
    // 1000 becomes 10 and 50 becomes 0, as in a division by 100 that drops the remainder, while
    // 0x7fffffff passes through unchanged.
    const std::pair<std::int64_t, std::int32_t> waits[] = {{50, 0}, {1000, 10}, {0x7fffffff, 0x7fffffff}, {0, 0}};
    for (const auto& [timeout, wait] : waits) EXPECT_EQ(clibroker::GetWaitSeconds(timeout), wait) << timeout;
}

}  // namespace
