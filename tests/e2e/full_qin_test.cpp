// A get whose answer finds QIN full (another client leaves its answers
// unread) returns once QIN has room again, with the message it was to
// carry, and that message goes to no one else.
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e_node.h"

namespace full_qin_test {
namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kQueue = "DISKQ";
constexpr int kNoWait = -100;

struct Steps {
    int qinFull = 0;      // the sleeper filled QIN
    int drain = 0;        // the sleeper may read its answers now
    int getReturned = 0;  // the reader's get returned
    int getResult = -1;   // 0, or its error
    char got[64] = {};    // the name of what it got
};

class FullQin : public NodeTest, public testing::WithParamInterface<int> {};

TEST_P(FullQin, AGetWhoseAnswerFoundQinFullReturnsOnceQinHasRoom) {
    const int timeout = GetParam();
    ASSERT_EQ(RunApp([](ZOR_ID& id) {
                  std::string body = Body(300, 7);
                  ZORMSG_INFO info = Attributes(kQueue, "only", BUF_MSG, body.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
              }),
              0);
    Shared<Steps> steps;
    // A client that does not read its answers: what it left fills QIN.
    const pid_t sleeper = StartAnswerQueueFiller(AnswerQueue::Qin, steps->qinFull, steps->drain);
    ASSERT_TRUE(WaitFor([&] { return steps->qinFull == 1; }, 60s));

    const pid_t reader = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "%s", kQueue);
        char* content = nullptr;
        steps->getResult = zor_getmsg(&id, &info, &content, timeout) == 0 ? 0 : id.zorerrno;
        std::snprintf(steps->got, sizeof steps->got, "%s", info.MsgName);
        steps->getReturned = 1;
        EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
    });
    const auto answerFailed = [&] {
        return node_.SysLogText().find("krnl snd Ans for getmsg to API fail!") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(answerFailed, 60s)) << node_.SysLogText();
    // The kernel tries again at its ticks; QIN is still full.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(steps->getReturned, 0);

    steps->drain = 1;
    EXPECT_EQ(nodefix::WaitChild(sleeper), 0);
    EXPECT_EQ(nodefix::WaitChild(reader, 30s), 0) << node_.SysLogText();
    ASSERT_EQ(steps->getReturned, 1);
    EXPECT_EQ(steps->getResult, 0);
    EXPECT_STREQ(steps->got, "only");
    EXPECT_TRUE(Drain(kQueue).empty());
    EXPECT_EQ(WaitingGetters(kQueue), 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, FullQin, testing::Values(kNoWait, 0, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == kNoWait ? std::string("NoWait")
                                                          : "Seconds" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace full_qin_test
