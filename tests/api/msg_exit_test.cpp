// Message exits: messages over a line that carries APISec pass the site's
// MsgExitProc on put and on get, which may change or refuse them; messages
// of local queues and of the local node never do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/msg_exit.h"
#include "api/zorapi.h"
#include "api_node.h"
#include "kernel/app_codes.h"

namespace {

using namespace apitest;

// The exit's record of its calls ("side type key length" lines).
// The error-log line that holds `text`; empty when there is none.
std::string LogLine(const ApiNode& node, const std::string& text) {
    std::istringstream lines(node.SysLog());
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) return line;
    return "";
}
// Whether `text` was logged with error number 2000 in its line head
// ("E time|kind|pid|file|line|2000:errno:system error|text").
bool LoggedUnder2000(const ApiNode& node, const std::string& text) {
    const std::string line = LogLine(node, text);
    const std::size_t code = line.find("|2000:");
    return code != std::string::npos && code < line.find(text);
}

class ExitLog {
public:
    explicit ExitLog(const ApiNode& node) : path_(node.dir().root() + "/exit.log") {
        setenv("ZOREXIT_LOG", path_.c_str(), 1);
    }
    ~ExitLog() { unsetenv("ZOREXIT_LOG"); }
    std::string Text() const { return ReadFile(path_); }

private:
    std::string path_;
};


TEST(ApiMsgExit, PutsOverAnApiSecLinePassTheExitWhichMayChangeOrRefuseThem) {
    ApiNodeConfig config;
    config.apiSecLine = true;
    ApiNode node(config);
    ASSERT_TRUE(node.ok());
    ExitLog log(node);
    WriteFile(node.SndFilesDir() + "/src.bin", "file bytes");
    struct Case {
        const char* queue;
        std::string content;
        char type;
        int error;         // of the put; 0: stored
        std::string sent;  // what the kernel receives
    };
    const std::string files = node.SndFilesDir();
    const std::vector<Case> cases = {
        {kSendQ, "exit:abc", BUF_MSG, 0, "exit:abc|sealed"},
        {kSendQ, "plain", BUF_MSG, 0, "plain"},
        {kSendQ, "refuse this", BUF_MSG, 8, ""},
        {kSendQ, "keep:abc", BUF_MSG, 0, "keep:abc"},
        {kLocalQ, "exit:local", BUF_MSG, 0, "exit:local"},
        {kSendQ, "src.bin dst.bin", FILE_MSG, 0, "\"" + files + "/src.bin.x\" \"dst.bin.cry\""},
        {kSendQ, "src.bin", FILE_MSG, 0, "\"" + files + "/src.bin.x\" \"src.bin.cry\""},
    };
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) {
            if (c.error != 0) continue;
            ZORMSG_INFO info{};
            std::string data;
            ServePut(kAnsPutOk, &info, &data);
            EXPECT_EQ(data, c.sent);
            EXPECT_EQ(info.MsgLen, static_cast<int>(c.sent.size()));
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.content);
            ZORMSG_INFO info = BufferMessage(c.queue, c.content);
            info.MsgType = c.type;
            std::string content = c.content;
            EXPECT_EQ(zor_putmsg(&id, &info, content.data(), 1), c.error == 0 ? 0 : -1);
            if (c.error != 0) {
                EXPECT_EQ(id.zorerrno, c.error);
            }
        }
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    // Every put to the send queue, and nothing of the local queue.
    EXPECT_EQ(log.Text(), std::string("0 0 SQ1 8\n0 0 SQ1 5\n0 0 SQ1 11\n0 0 SQ1 8\n0 1 SQ1 ") +
                              std::to_string(files.size() + 8) + "\n0 1 SQ1 " + std::to_string(files.size() + 8) +
                              "\n");
    EXPECT_EQ(ReadFile(files + "/src.bin.x"), "file bytes");
    // The operator sees the exit's own error number, under 2000; the
    // exit's success with the flag 0 is no error.
    EXPECT_TRUE(LoggedUnder2000(node, "In EncryptMessage: MsgChannelEixt return error, errNo=-17"));
    EXPECT_EQ(LogLine(node, "errNo=1"), "");
}

TEST(ApiMsgExit, GetsFromAnApiSecNodePassTheExitOnce) {
    ApiNodeConfig config;
    config.apiSecLine = true;
    ApiNode node(config);
    ASSERT_TRUE(node.ok());
    ExitLog log(node);
    const std::string files = node.SndFilesDir();
    WriteFile(files + "/in.bin.cry", "received");
    struct Case {
        std::string stored;
        char type;
        const char* srcNode;
        int32_t reportType;
        int error;
        std::string got;
    };
    const std::vector<Case> cases = {
        {"exit:abc|sealed", BUF_MSG, kPeerNode, 0, 0, "exit:abc"},
        {"refuse", BUF_MSG, kPeerNode, 0, 8, ""},
        {"keep:xyz", BUF_MSG, kPeerNode, 0, 0, "keep:xyz"},
        {"exit:own|sealed", BUF_MSG, kLocalNode, 0, 0, "exit:own|sealed"},
        {"exit:done|sealed", BUF_MSG, kPeerNode, 0x10000000, 0, "exit:done|sealed"},
        {"in.bin.cry", FILE_MSG, kPeerNode, 0, 0, "in.bin"},
    };
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) {
            ZORMSG_INFO info = Stored(kLocalQ, static_cast<int>(c.stored.size()), c.type);
            std::strcpy(info.SrcNode, c.srcNode);
            info.ReportType = c.reportType;
            // A message the exit refuses goes back to its queue.
            ServeDelivered(info, c.stored, c.error != 0 ? AQCMD_GIVEBACK : AQCMD_TAKEN);
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.stored);
            ZORMSG_INFO info{};
            std::strcpy(info.QueName, kLocalQ);
            char* content = nullptr;
            const int result = zor_getmsg(&id, &info, &content, 5);
            if (c.error != 0) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(id.zorerrno, c.error);
                continue;
            }
            ASSERT_EQ(result, 0) << id.zorerrno;
            EXPECT_EQ(std::string(content, static_cast<size_t>(info.MsgLen)), c.got);
        }
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    EXPECT_EQ(log.Text(), "1 0 LQ1 15\n1 0 LQ1 6\n1 0 LQ1 8\n1 1 LQ1 " + std::to_string(files.size() + 11) + "\n");
    EXPECT_EQ(ReadFile(files + "/in.bin"), "received");
    EXPECT_TRUE(LoggedUnder2000(node, "In DecryptMessage: MsgChannelEixt return error, errNo=-17"));
    EXPECT_EQ(LogLine(node, "errNo=1"), "");
}

// The names of a file message that reach the exit with a quote left open
// never pass it: the log says which name was at fault.
TEST(ApiMsgExit, AFileMessageWhoseNamesAreCutShortIsRefusedWithTheNameAtFault) {
    ApiNodeConfig config;
    config.apiSecLine = true;
    ApiNode node(config);
    ASSERT_TRUE(node.ok());
    struct Case {
        std::string names;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"\"src.bin", "In SplitFileName: inputStr error, inputStr=\"src.bin"},
        {"\"src.bin\" \"dst", "In SplitFileName, inputStr error, inputStr=\"src.bin\" \"dst"},
    };
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.names);
            ZORMSG_INFO info = BufferMessage(kSendQ, c.names);
            info.MsgType = FILE_MSG;
            PutBody body;
            body.data = c.names.data();
            body.length = static_cast<int>(c.names.size());
            EXPECT_EQ(PutMsgExit(&id, info, body), -1);
            EXPECT_EQ(id.zorerrno, 8);
        }
        zor_logout(&id);
    });
    for (const Case& c : cases) EXPECT_TRUE(LoggedUnder2000(node, c.logged)) << node.SysLog();
}

}  // namespace
