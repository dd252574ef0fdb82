// A node started by the start command of the build tree (its monitor and
// kernel running) for the client API's end-to-end tests, and the helpers
// of an application that uses it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/zorapi.h"
#include "api_node.h"
#include "support/node_fixture.h"

namespace apitest {

// One node of its own, two receive queues: LOCALQ in memory, DISKQ on disk.
inline constexpr const char* kNodeConfig = R"([System]
ProcessNum = 8
ZcliProcNum = 2
QINNum = 200
QOUTNum = 200
QAUXNum = 200
SendBufferNum = 400
RecvBufferNum = 400
SuperviseFlag = 0
ClientFlag = 0
PubSubFlag = 0
[SelfNode]
LocalNodeName = LOCAL
[RecvQueue]
[RecvQueueRecord]
QueRcvName = LOCALQ
QueRecordNum = 50
QueSpaceSize = 1000
QueSaveMode = Buff
QuePrgNo = -1
[RecvQueueRecord]
QueRcvName = DISKQ
QueRecordNum = 50
QueSpaceSize = 1000
QueSaveMode = Disk
QuePrgNo = -1
)";

// kNodeConfig with the broker on: publish queue PQ, subscription queues SQ
// and SQ2, topics news/sport, news/weather and stock.
inline std::string PubSubConfig() {
    std::string text = kNodeConfig;
    const std::string off = "PubSubFlag = 0";
    text.replace(text.find(off), off.size(), "PubSubFlag = 1");
    return text +
           "[Pub_Sub]\nMaxTopicNum = 50\nSubCtrlQRecordNum = 50\nMaxSubNum = 20\n"
           "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
           "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
           "[SubQueueRecord]\nQueSubName = SQ2\nQueRecordNum = 50\nQueSpaceSize = 100\n[Topic]\n"
           "[TopicRecord]\nTopicName = news/sport\n[TopicRecord]\nTopicName = news/weather\n"
           "[TopicRecord]\nTopicName = stock\n";
}

// Runs a program of the build tree and returns its exit code (-1 when it
// did not end within limit).
inline int RunProgram(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return nodefix::WaitChild(pid, limit);
}

// The node, started by the start command from the build tree (its home)
// and stopped again at the end.
class RunningNode {
public:
    explicit RunningNode(const std::string& config = kNodeConfig) {
        setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
        WriteFile(dir_.root() + "/conf/KeshUser.Conf", config);
        started_ = RunProgram({ZOR_PATH}) == 0;
    }
    ~RunningNode() {
        if (started_ && RunProgram({ZOR_PATH, "-cstop", "-y"}) != 0) RunProgram({ZOR_PATH, "-cabort", "-y"});
    }
    bool started() const { return started_; }
    std::string Files() const { return dir_.root() + "/files"; }
    std::string SysLog() const { return dir_.SysLogText(); }

private:
    nodefix::NodeDir dir_;
    bool started_ = false;
};

inline ZORMSG_INFO Message(const char* queue, const std::string& name, const std::string& body) {
    ZORMSG_INFO info = BufferMessage(queue, body);
    std::strncpy(info.MsgName, name.c_str(), sizeof info.MsgName - 1);
    return info;
}

// Gets the next message of the queue; its body, or "<error n>".
inline std::string GetBody(ZOR_ID& id, const char* queue, ZORMSG_INFO* info, int timeout = 5) {
    *info = ZORMSG_INFO{};
    std::strcpy(info->QueName, queue);
    char* content = nullptr;
    if (zor_getmsg(&id, info, &content, timeout) != 0) return "<error " + std::to_string(id.zorerrno) + ">";
    return std::string(content, static_cast<size_t>(info->MsgLen));
}

}  // namespace apitest
