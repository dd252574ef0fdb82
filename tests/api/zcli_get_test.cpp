// The session get against a scripted kernel: the FuncFlag rule, what the
// request carries, and that a stale answer is never delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "api/zorapi.h"
#include "api_node.h"
#include "kernel/app_codes.h"

namespace {

using namespace apitest;

// Polls with a stamp until the answer is there.
int PolledGet(ZOR_ID& id, ZORMSG_INFO& info, char** content, std::int32_t funcFlag) {
    // The stamp lives outside the loop so that the rounds poll for one request instead of starting
    // a new one each time.
    std::uint32_t stamp = 0;
    for (int round = 0; round < 600; ++round) {
        // The record is both input and output, so queue name and FuncFlag are set again on a
        // cleared one before each call.
        info = ZORMSG_INFO{};
        std::strcpy(info.QueName, kLocalQ);
        info.FuncFlag = funcFlag;
        const int result = zor_zcli_getmsg(&id, &info, content, 7, &stamp);
        // Only -5 means wait. A body length or another error ends the polling at once and goes to
        // the caller.
        if (result != -5) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -5;
}

TEST(ZcliGet, FuncFlagZeroKeepsACompressedBodyAsStored) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string text = TextBytes(20000);
    const std::string sealed = SealBody(kLocalQ, text, true, false);
    const pid_t kernel = StartFakeKernel([&] {
        // The first round serves the get with FuncFlag 0, the second the one with FuncFlag 1. Both
        // deliver the same sealed body.
        for (int k = 0; k < 2; ++k) {
            ZORMSG_INFO info = Stored(kLocalQ, static_cast<int>(sealed.size()));
            info.CompressFlag = 1;
            info.OrgMsgLen = static_cast<int>(text.size());
            APP_QUE get{};
            ServeGet([&](const APP_QUE& request) {
                // The request is copied out because the messages expected after ServeGet refer to
                // it.
                get = request;
                EXPECT_EQ(request.timeout, 7);  // sent as given
                // Session rows lie behind the application rows, so their index starts at
                // processNum.
                EXPECT_GE(request.RgsLoc, ApiNodeConfig{}.processNum);
                // An answer of an older request of the row comes first.
                if (k == 0) {
                    // This delivery is number 1 and the real one number 0; the give-back and the
                    // taken message below are matched by the same numbers.
                    ASSERT_EQ(Deliver(request, Stored(kLocalQ, 5), "stale", 1, -5), 0);
                }
                ASSERT_EQ(Deliver(request, info, sealed, 0), 0);
            });
            // The stale message goes back to the kernel, the one read is
            // taken.
            if (k == 0) ExpectNamed(AQCMD_GIVEBACK, get, 1);
            ExpectNamed(AQCMD_TAKEN, get, 0);
        }
    });
    InChild([&] {
        int error = 0;
        ASSERT_EQ(zor_zcli_conn(&error), 0);
        ZOR_ID id{};
        ASSERT_EQ(zor_zcli_login(&id, 5), 0);
        ZORMSG_INFO info{};
        char* content = nullptr;
        // The returned value is the length of what is handed out: the sealed size here, and the
        // full 20000 for FuncFlag 1 below.
        ASSERT_EQ(PolledGet(id, info, &content, 0), static_cast<int>(sealed.size())) << id.zorerrno;
        EXPECT_EQ(info.CompressFlag, 1);
        EXPECT_TRUE(std::string(content, sealed.size()) == sealed);

        ASSERT_EQ(PolledGet(id, info, &content, 1), static_cast<int>(text.size())) << id.zorerrno;
        EXPECT_EQ(info.CompressFlag, 1);  // given back as stored
        EXPECT_TRUE(std::string(content, text.size()) == text);
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
    ExpectKernelOk(kernel);
    // The log line proves that the stale answer was looked at and rejected, not merely overtaken
    // by the right one.
    EXPECT_NE(node.SysLog().find("zor_zcli_getmsg: rcver verified failed"), std::string::npos);
}

TEST(ZcliGet, ASubscriptionMessageComesWithItsRecord) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        ZORPS_INFO ps{};
        std::strcpy(ps.TopicName, "news/today");
        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        EXPECT_EQ(request.Command, AQCMD_GETSUB);
        // The client leaves the queue name empty, and the request goes to the default subscription
        // queue.
        EXPECT_STREQ(request.QueName, "ZOR_DefaultSubQ");
        ZORMSG_INFO selection{};
        ZORPS_INFO sent{};
        ASSERT_TRUE(TakeRequestData(request, &selection, nullptr, &sent));
        ASSERT_EQ(Deliver(request, Stored("ZOR_DefaultSubQ", 4), "news", 0, 0, &ps), 0);
        ExpectNamed(AQCMD_TAKEN, request, 0);
    });
    InChild([&] {
        int error = 0;
        ASSERT_EQ(zor_zcli_conn(&error), 0);
        ZOR_ID id{};
        ZORMSG_INFO info{};
        ZORPS_INFO ps{};
        char* content = nullptr;
        std::uint32_t stamp = 0;
        // Row -1 is refused with 24 even before the login. The script expects one request only, so
        // this call must not send any.
        id.rgsLoc = -1;
        EXPECT_EQ(zor_zcli_getsubmsg(&id, &info, &ps, &content, 5, &stamp), -1);
        EXPECT_EQ(id.zorerrno, 24);
        ASSERT_EQ(zor_zcli_login(&id, 5), 0);
        int result = -5;
        for (int round = 0; round < 600 && result == -5; ++round) {
            info = ZORMSG_INFO{};
            // The same stamp is passed in each round, for the reason given in PolledGet, while the
            // message record is cleared.
            result = zor_zcli_getsubmsg(&id, &info, &ps, &content, 5, &stamp);
            if (result == -5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The result is the body length, 4 for "news"; the topic comes back separately in the
        // subscription record.
        ASSERT_EQ(result, 4) << id.zorerrno;
        EXPECT_EQ(std::string(content, 4), "news");
        EXPECT_STREQ(ps.TopicName, "news/today");
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
    ExpectKernelOk(kernel);
}

}  // namespace
