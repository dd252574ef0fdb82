// Long messages against a running node: a buffer message above the node's
// MaxPktSize travels as a big-packet file and arrives byte-identical; the
// file stays while a transaction may still give the message back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/filenames.h"
#include "node/running_node.h"

namespace {

using namespace apitest;

std::string LongMessageConfig() {
    std::string config = kNodeConfig;
    const std::string flag = "PubSubFlag = 0\n";
    config.replace(config.find(flag), flag.size(), flag + "MaxPktSize = 1\n");
    return config;
}

bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

TEST(ApiLongMessages, ABufferAboveMaxPktSizeTravelsAsAFileAndArrivesWhole) {
    RunningNode node(LongMessageConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    const std::string files = node.Files();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        struct Case {
            const char* queue;
            std::string body;
            bool bigPacket;
        };
        for (const Case& c : {Case{"LOCALQ", NoiseBytes(1024, 5), false}, Case{"LOCALQ", NoiseBytes(1025, 6), true},
                              Case{"DISKQ", NoiseBytes(300000, 7), true}}) {
            SCOPED_TRACE(c.body.size());
            ZORMSG_INFO info = Message(c.queue, "long", c.body);
            std::string body = c.body;
            ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
            EXPECT_EQ(info.BigPktFlag, c.bigPacket ? 1 : 0);
            EXPECT_EQ(info.MsgType, c.bigPacket ? FILE_MSG : BUF_MSG);
            const std::string bigFile = files + "/" + BigPktName(info.SrcNode, info.MsgId);

            // Got inside a transaction and rolled back: the file stays for the next get.
            ASSERT_EQ(zor_begin(&id), 0);
            ZORMSG_INFO got{};
            EXPECT_TRUE(GetBody(id, c.queue, &got, 0) == c.body);
            ASSERT_EQ(zor_rollback(&id), 0);
            EXPECT_EQ(Exists(bigFile), c.bigPacket);
            EXPECT_TRUE(GetBody(id, c.queue, &got, 0) == c.body);
            EXPECT_FALSE(Exists(bigFile));
            EXPECT_EQ(got.MsgType, BUF_MSG);
            EXPECT_EQ(got.BigPktFlag, 0);
            EXPECT_EQ(got.MsgLen, static_cast<int>(c.body.size()));
        }
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
