// JMS bodies through a running node: built, put, got and unwrapped again
// byte for byte, plain, compressed and encrypted.
#include <gtest/gtest.h>

#include <string>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/running_node.h"

namespace {

using namespace apitest;

// Sends one 20000-byte text through eight combinations: two queues, compression off or 4,
// encryption off or 4. Each round wraps the payload with zor_buftojms, puts the result, gets it
// back and unwraps it with zor_jmstobuf. Every round empties the queue again, so the next get
// meets only its own message.
TEST(ApiJmsNode, BodiesTravelThroughAQueueAndUnwrapWhole) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        const std::string payload = TextBytes(20000);
        for (const char* queue : {"LOCALQ", "DISKQ"}) {
            for (char compress : {0, 4}) {
                for (char crypt : {0, 4}) {
                    SCOPED_TRACE(std::string(queue) + " " + std::to_string(compress) + std::to_string(crypt));
                    ZORMSG_INFO info = Message(queue, "jms", payload);
                    info.CompressFlag = compress;
                    info.CryptFlag = crypt;
                    char* body = nullptr;
                    ASSERT_EQ(zor_buftojms(&id, &info, payload.data(), &body, 2), 0) << id.zorerrno;
                    ASSERT_EQ(zor_putmsg(&id, &info, body, 120), 0) << id.zorerrno;
                    ZORMSG_INFO got{};
                    std::strcpy(got.QueName, queue);
                    char* content = nullptr;
                    ASSERT_EQ(zor_getmsg(&id, &got, &content, 5), 0) << id.zorerrno;
                    // The pointer goes in by address and is read again afterwards, together with
                    // got.MsgLen, as the unwrapped payload.
                    ASSERT_EQ(zor_jmstobuf(&id, &got, &content), 0) << id.zorerrno;
                    EXPECT_TRUE(std::string(content, static_cast<size_t>(got.MsgLen)) == payload);
                    // The query names no message, only the login, so it has to follow this round's
                    // unwrap. The property is expected when either flag is set, and absent with 0
                    // and 0.
                    EXPECT_EQ(zor_propertyExists(&id, "JMS_ZOR_SRC_SIZE"), compress || crypt ? 0 : -1);
                }
            }
        }
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
