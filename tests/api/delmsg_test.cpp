// zor_delmsg against a fake kernel: the request with and without an event
// selection, the answers, and a stale answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zorapi.h"
#include "api_node.h"
#include "kernel/app_codes.h"
#include "kernel/records/report_records.h"
#include "node/segments.h"

namespace {

using namespace apitest;

// The kernel's loop expects the call with an event first and the one without second, so the two
// zor_delmsg calls in the child must keep that order.
TEST(ApiDel, TheRequestCarriesTheCriteriaAndTheEvent) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    // The two bytes set here keep the event from being all zeros, so the comparison in the kernel
    // also notices lost or shifted content.
    std::string event(kEventInfoSize, '\0');
    event[0] = 2;
    event[20] = 'E';
    const pid_t kernel = StartFakeKernel([&] {
        for (bool withEvent : {true, false}) {
            APP_QUE request{};
            ASSERT_TRUE(NextRequest(&request));
            EXPECT_EQ(request.Command, AQCMD_DEL);
            EXPECT_EQ(request.timeout, 120);
            EXPECT_EQ(request.QueName[0], '\0');  // the kernel reads the queue from the criteria
            ZORMSG_INFO criteria{};
            std::string data;
            ASSERT_TRUE(TakeRequestData(request, &criteria, &data));
            EXPECT_STREQ(criteria.QueName, kLocalQ);
            EXPECT_STREQ(criteria.MsgName, "old");
            // The caller leaves MsgLen at 0, so the 144 is filled in by the API for the event's
            // data. The second call passes the same record and must arrive with 0 again.
            EXPECT_EQ(criteria.MsgLen, withEvent ? 144 : 0);
            EXPECT_TRUE(data == (withEvent ? event : std::string()));
            Answer(request, kAnsDelOk);
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        // The name is cut at the blank: the kernel side expects plain LQ1.
        std::strcpy(info.QueName, "LQ1 x");
        std::strcpy(info.MsgName, "old");
        EXPECT_EQ(zor_delmsg(&id, &info, reinterpret_cast<ZOREVENT_INFO*>(event.data())), 0);
        EXPECT_EQ(zor_delmsg(&id, &info, nullptr), 0);
        // The kernel takes each chain before it answers, so by now both are released and all 64
        // configured units are free.
        EXPECT_EQ(FreeSndBufUnits(), 64);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiDel, AnswersMapToErrorsAndStaleOnesAreSkipped) {
    struct Case {
        int answer;
        int result;
        int error;
    };
    const std::vector<Case> cases = {{kAnsDelOk, 0, 0},
                                     {kAnsDelNoMsg, -1, 41},
                                     {kAnsQueUnknown, -1, 32},
                                     {kAnsPriorUnknown, -1, 43},
                                     {kAnsRouteFail, -1, 1}};
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) {
            APP_QUE request{};
            ASSERT_TRUE(NextRequest(&request));
            ASSERT_TRUE(TakeRequestData(request, nullptr, nullptr));
            // This answer reports success with a stamp 3 too high. If the API accepted it, the
            // kAnsDelNoMsg case would return 0 instead of -1 with error 41.
            Answer(request, kAnsDelOk, false, 3);  // stale
            Answer(request, c.answer);
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer);
            ZORMSG_INFO info{};
            std::strcpy(info.QueName, kLocalQ);
            // Cleared so that an error left by the previous round cannot pass for this round's.
            id.zorerrno = 0;
            EXPECT_EQ(zor_delmsg(&id, &info, nullptr), c.result);
            EXPECT_EQ(id.zorerrno, c.error);
        }
        ZORMSG_INFO info{};
        // The kernel serves one request per case and then ends, so this call and the one after the
        // logout have to fail in the API itself, without a request.
        EXPECT_EQ(zor_delmsg(&id, nullptr, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 3);
        zor_logout(&id);
        EXPECT_EQ(zor_delmsg(&id, &info, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 13);
    });
    ExpectKernelOk(kernel);
    const std::string log = node.SysLog();
    EXPECT_NE(log.find("zor_delmsg: rcver verified failed, "), std::string::npos);
    EXPECT_NE(log.find("zor_delmsg:zor_delmsg fail!"), std::string::npos);
}

}  // namespace
