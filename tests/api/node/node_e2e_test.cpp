// The client API against a real node: the start command creates it and
// starts the monitor and the kernel, an application logs in, puts buffer
// and file messages into local receive queues and gets them back byte for
// byte, deletes what it no longer wants, and the node is stopped again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/running_node.h"
#include "support/node_fixture.h"

namespace {

using namespace apitest;

TEST(ApiNode, MessagesMakeTheRoundTripThroughARunningKernel) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    const std::string files = node.Files();
    const std::string fileBody = NoiseBytes(100000, 7);
    WriteFile(files + "/out.bin", fileBody);

    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);

        // Buffer messages, one of several units, one asking for compression
        // and encryption (which a local queue does not need), one empty.
        struct Sent {
            const char* queue;
            std::string name, body;
            char compress, crypt;
        };
        const std::vector<Sent> sent = {
            {"LOCALQ", "small", "hello, node", 0, 0},
            {"LOCALQ", "large", TextBytes(70000), 0, 0},
            {"LOCALQ", "sealed", TextBytes(5000), 1, 1},
            {"LOCALQ", "empty", "", 0, 0},
            {"DISKQ", "kept", NoiseBytes(3000, 3), 0, 0},
        };
        for (const Sent& s : sent) {
            ZORMSG_INFO info = Message(s.queue, s.name, s.body);
            info.CompressFlag = s.compress;
            info.CryptFlag = s.crypt;
            std::string body = s.body;
            ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << s.name << " error " << id.zorerrno;
        }
        for (const Sent& s : sent) {
            ZORMSG_INFO info{};
            EXPECT_TRUE(GetBody(id, s.queue, &info) == s.body) << s.name;
            EXPECT_STREQ(info.MsgName, s.name.c_str());
            EXPECT_STREQ(info.SrcNode, "LOCAL");
            EXPECT_EQ(info.Expiry, -1);
        }

        // A file message: the kernel stores the file under its target name.
        std::string names = "out.bin in.bin";
        ZORMSG_INFO file = Message("LOCALQ", "file", names);
        file.MsgType = FILE_MSG;
        ASSERT_EQ(zor_putmsg(&id, &file, names.data(), 120), 0) << id.zorerrno;
        ZORMSG_INFO info{};
        EXPECT_EQ(GetBody(id, "LOCALQ", &info), "in.bin");
        EXPECT_EQ(info.MsgType, FILE_MSG);
        EXPECT_TRUE(ReadFile(files + "/in.bin") == fileBody);

        // Deleting by name leaves the others; then nothing is left.
        for (const char* name : {"drop", "drop", "stay"}) {
            ZORMSG_INFO put = Message("LOCALQ", name, name);
            ASSERT_EQ(zor_putmsg(&id, &put, const_cast<char*>(name), 120), 0);
        }
        ZORMSG_INFO criteria{};
        std::strcpy(criteria.QueName, "LOCALQ");
        std::strcpy(criteria.MsgName, "drop");
        EXPECT_EQ(zor_delmsg(&id, &criteria, nullptr), 0);
        EXPECT_EQ(zor_delmsg(&id, &criteria, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 41);
        EXPECT_EQ(GetBody(id, "LOCALQ", &info), "stay");
        EXPECT_EQ(GetBody(id, "LOCALQ", &info, 0), "<error 41>");
        EXPECT_EQ(GetBody(id, "NOSUCHQ", &info, 0), "<error 32>");

        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
