// An answer that finds its queue full (another client leaves its answers
// unread) reaches its caller once the queue has room: a put returns its
// success, a get of an unknown queue its error, and no second answer follows.
#include <cstdio>
#include <string>

#include "api/request.h"
#include "e2e_node.h"
#include "node/bqs.h"
#include "node/segments.h"

namespace kept_answer_test {
namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kQueue = "DISKQ";

enum class Call { PutWithQauxFull, UnknownGetWithQinFull };

struct Steps {
    int full = 0;      // the sleeper filled the queue
    int drain = 0;     // the sleeper may read its answers now
    int returned = 0;  // the caller's call returned
    int result = -1;   // 0, or its error
    int extra = -1;    // answers left for the caller after its call
};

int AnswerHandle(Call call) { return call == Call::UnknownGetWithQinFull ? View().QIN : View().QAUX; }

class KeptAnswer : public NodeTest, public testing::WithParamInterface<Call> {};

TEST_P(KeptAnswer, AnAnswerThatFoundItsQueueFullReturnsOnceTheQueueHasRoom) {
    const Call call = GetParam();
    Shared<Steps> steps;
    // A client that does not read its answers: what it left fills the queue.
    const pid_t sleeper = StartAnswerQueueFiller(
        call == Call::UnknownGetWithQinFull ? AnswerQueue::Qin : AnswerQueue::Qaux, steps->full, steps->drain);
    ASSERT_TRUE(WaitFor([&] { return steps->full == 1; }, 60s));

    const pid_t caller = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
        int rc = 0;
        if (call == Call::PutWithQauxFull) {
            std::string body = Body(300, 3);
            ZORMSG_INFO info = Attributes(kQueue, "kept", BUF_MSG, body.size());
            rc = zor_putmsg(&id, &info, body.data(), 60);
        } else {
            ZORMSG_INFO info{};
            std::snprintf(info.QueName, sizeof info.QueName, "NOSUCHQ");
            char* content = nullptr;
            rc = zor_getmsg(&id, &info, &content, 0);
        }
        steps->result = rc == 0 ? 0 : id.zorerrno;
        steps->returned = 1;
        // A second answer to the call would be written at a tick.
        std::this_thread::sleep_for(3s);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        APP_QUE left{};
        steps->extra = 0;
        while (T_QueRead(AnswerHandle(call), &left, sizeof left, AnswerType(id.rgsLoc), 0) > 0) ++steps->extra;
        EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
        zo_end();
    });
    const auto kept = [&] { return node_.SysLogText().find("kept for the next tick") != std::string::npos; };
    EXPECT_TRUE(WaitFor(kept, 60s)) << node_.SysLogText();
    // The kernel tries again at its ticks; the queue is still full.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(steps->returned, 0);

    steps->drain = 1;
    EXPECT_EQ(nodefix::WaitChild(sleeper), 0);
    EXPECT_EQ(nodefix::WaitChild(caller, 60s), 0) << node_.SysLogText();
    ASSERT_EQ(steps->returned, 1);
    EXPECT_EQ(steps->extra, 0);
    if (call == Call::PutWithQauxFull) {
        EXPECT_EQ(steps->result, 0);
        const auto stored = Drain(kQueue);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].first, "kept");
    } else {
        EXPECT_EQ(steps->result, ZORE_QUENAME);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, KeptAnswer, testing::Values(Call::PutWithQauxFull, Call::UnknownGetWithQinFull),
                         [](const testing::TestParamInfo<Call>& info) {
                             return info.param == Call::PutWithQauxFull ? std::string("PutWithQauxFull")
                                                                        : std::string("UnknownGetWithQinFull");
                         });

}  // namespace
}  // namespace kept_answer_test
