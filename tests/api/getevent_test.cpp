// zor_getevent against the stand-in kernel: the event record selects, the
// delivered event fills it, and an embedded message comes back whole
// (restored when it was sealed) or, cut short, as it is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zorapi.h"
#include "api_node.h"
#include "kernel/app_codes.h"

namespace {

using namespace apitest;

TEST(ApiGetEvent, EventsAndTheMessagesTheyCarry) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string secret = TextBytes(3000);
    // The body is both compressed and encrypted. The two flags and OrgMsgLen set below are what
    // the get needs to turn it back into the 3000 bytes of secret.
    const std::string sealed = SealBody(kLocalQ, secret, true, true);
    ASSERT_FALSE(sealed.empty());
    ZORMSG_INFO about = Stored(kLocalQ, static_cast<int>(sealed.size()));
    about.CompressFlag = 1;
    about.CryptFlag = 1;
    about.OrgMsgLen = static_cast<int>(secret.size());
    std::strcpy(about.MsgName, "about");
    ZORMSG_INFO cut = about;
    // Only 100 sealed bytes are delivered under this claim of 100000. A partial body can't be
    // restored, so the caller is expected to get those 100 bytes as they are, with MsgLen lowered
    // to 100.
    cut.MsgLen = 100000;  // more than the event carries
    struct Case {
        std::string data;
        char type;
        int error;
        bool hasContent;
        std::string content;
    };
    // Both sides walk this list in the same order, so the n-th get is answered with the n-th
    // event. A side that skipped an entry would shift all later ones.
    const std::vector<Case> cases = {
        {EventData(StoredEvent(1, "plain")), EVENT_MSG, 0, false, ""},
        {EventData(StoredEvent(2, "whole"), &about, sealed), EVENT_MSG, 0, true, secret},
        {EventData(StoredEvent(3, "cut"), &cut, sealed.substr(0, 100)), EVENT_MSG, 0, true, sealed.substr(0, 100)},
        {"not an event", BUF_MSG, 23, false, ""},
    };
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) {
            APP_QUE request{};
            ASSERT_TRUE(NextRequest(&request));
            EXPECT_EQ(request.Command, AQCMD_GET);
            EXPECT_STREQ(request.QueName, kLocalQ);
            EXPECT_EQ(request.timeout, 7);
            ZORMSG_INFO selection{};
            std::string selector;
            ASSERT_TRUE(TakeRequestData(request, &selection, &selector));
            // The caller's event record travels as the selector, in its full size, and its evFlag
            // has already lost everything from the blank on.
            ASSERT_EQ(selector.size(), sizeof(ZOREVENT_INFO));
            EXPECT_STREQ(reinterpret_cast<const ZOREVENT_INFO*>(selector.data())->evFlag, "0221");
            ASSERT_EQ(Deliver(request, Stored(kLocalQ, static_cast<int>(c.data.size()), c.type), c.data, 0), 0);
            // What is not an event goes back to its queue.
            ExpectNamed(c.error != 0 ? AQCMD_GIVEBACK : AQCMD_TAKEN, request, 0);
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.data.size());
            ZORMSG_INFO info{};
            // This name is a marker. It must survive an event that carries no message and be
            // replaced by "about" when one is carried.
            std::strcpy(info.MsgName, "mine");
            ZOREVENT_INFO event{};
            std::strcpy(event.evFlag, "0221 x");  // cut at the blank
            // The buffer is sized from the expected content plus one byte, so an event without a
            // message gets a single byte to write to.
            std::vector<char> copy(c.content.size() + 1, '\0');
            const int result = zor_getevent_vb(&id, kLocalQ, &info, &event, copy.data(), 7);
            if (c.error != 0) {
                EXPECT_EQ(result, -1);
                // Data that is not an event is refused with 23, and the output arguments are not
                // looked at after that.
                EXPECT_EQ(id.zorerrno, c.error);
                continue;
            }
            ASSERT_EQ(result, 0) << id.zorerrno;
            EXPECT_EQ(event.evTime, 1000);
            if (!c.hasContent) {
                EXPECT_STREQ(info.MsgName, "mine");
                continue;
            }
            EXPECT_STREQ(info.MsgName, "about");
            EXPECT_EQ(info.MsgLen, static_cast<int>(c.content.size()));
            // The length is given explicitly because the cut content is sealed bytes, which may
            // include zeros. EXPECT_TRUE keeps them out of the failure message.
            EXPECT_TRUE(std::string(copy.data(), c.content.size()) == c.content);
        }
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

}  // namespace
