// The session form's event get, publish/subscribe and logout against a
// scripted kernel: what the requests carry where the session rules differ
// from the local ones, the refusals, and the subscription a logout cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/zorapi.h"
#include "api_node.h"
#include "kernel/app_codes.h"

namespace {

using namespace apitest;

// A forked-off scripted kernel and a client run side by side: the kernel side takes requests in a
// fixed order, checks what they carry and answers with a chosen code, while the client side checks
// results and error numbers. The two scripts must match request for request, so a client call that
// is refused locally has no counterpart on the kernel side. ExpectKernelOk at the end brings in
// the kernel side's verdict. The refusal test starts no kernel at all.
constexpr int kSessionIdMark = 1000;  // a session's MsgId third part is raised by this

using Seen = SeenRequest;

// Answers the next request with the given code and returns what that request carried.
Seen Serve(int code) { return ServeRecorded(code); }

ZORMSG_INFO Record(const char* queue, int length = 0) { return PubSubRecord(queue, length); }

TEST(ZcliPubSub, PublicationFlagsAndSubscriptionTypeFollowTheSessionRules) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    // The first case passes unchanged, 999 included. In the second, CryptFlag 1 is sent as 0 and
    // OrgMsgLen becomes the body length 5. In the third, CompressFlag 4 is kept, but without bit 2
    // the length is again set to 5.
    struct Case {
        char cryptFlag, compressFlag;
        int orgMsgLen;
        char sentCrypt, sentCompress;
        int sentOrgMsgLen;
    };
    // Bodies the client sealed (CryptFlag 4) or packed (bit 2) pass as given.
    const std::vector<Case> cases = {
        {4, 2, 999, 4, 2, 999},
        {1, 0, 999, 0, 0, 5},
        {0, 4, 999, 0, 4, 5},
    };
    // The script expects three publications, one subscription and one cancel, in the order in
    // which the client below causes them.
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) {
            const Seen pub = Serve(kAnsPubOk);
            EXPECT_EQ(pub.request.Command, AQCMD_PUB);
            EXPECT_EQ(pub.info.CryptFlag, c.sentCrypt);
            EXPECT_EQ(pub.info.CompressFlag, c.sentCompress);
            EXPECT_EQ(pub.info.OrgMsgLen, c.sentOrgMsgLen);
            // Integer division gives 1 for a third part from 1000 to 1999, so this checks the
            // raise without depending on the exact value.
            EXPECT_EQ(pub.info.MsgId.rgsLoc / kSessionIdMark, 1);
            EXPECT_EQ(pub.data, "hello");
        }
        const Seen sub = Serve(kAnsSubOk);
        EXPECT_EQ(sub.request.Command, AQCMD_SUB);
        EXPECT_EQ(sub.info.MsgType, FILE_MSG);  // left as the caller gave it
        Serve(kAnsDelSubOk);                     // the logout's cancel
    });
    InChild([&] {
        ZOR_ID id{};
        ZORPS_INFO ps = Topic("t");
        ZORMSG_INFO info = Record("PQ", 5);
        std::string body = "hello";
        // A record without a login is refused with 13 before anything is sent; otherwise the
        // script's first Serve would take this publication for the first case.
        EXPECT_EQ(zor_zcli_pub(&id, &info, &ps, body.data()), -1);
        EXPECT_EQ(id.zorerrno, 13);
        id = ConnectedSession();
        for (const Case& c : cases) {
            // The record is built anew for each case, so nothing a previous call wrote into it
            // reaches the next one.
            info = Record("PQ", 5);
            info.CryptFlag = c.cryptFlag;
            info.CompressFlag = c.compressFlag;
            info.OrgMsgLen = c.orgMsgLen;
            EXPECT_EQ(zor_zcli_pub(&id, &info, &ps, body.data()), 0) << id.zorerrno;
        }
        info = Record("SQ");
        info.MsgType = FILE_MSG;
        EXPECT_EQ(zor_zcli_sub(&id, &info, &ps), 0) << id.zorerrno;
        // This logout also sends a request, the cancel of the subscription just made, which the
        // script's last Serve answers.
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
    ExpectKernelOk(kernel);
}

TEST(ZcliPubSub, RefusalsBeforeAnythingIsSent) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([&] {
        ZOR_ID id = ConnectedSession();
        std::string body = "x";
        struct Case {
            const char* topic;
            int expiry;
            char msgType;
            bool content;
            int error;
        };
        const std::vector<Case> cases = {
            {"", -1, BUF_MSG, true, 3},         // empty topic: 3, not 40
            {"t", 1, BUF_MSG, true, 3},         // Expiry in [0, TimeV]: 3, not 35
            {"t", -1, FILE_MSG, true, 3},       // a publication is a buffer message
            {"t", -1, FILE_MSG, false, 36},     // the content checks come first
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.error);
            ZORPS_INFO ps = Topic(c.topic);
            ZORMSG_INFO info = Record("PQ", 1);
            info.Expiry = c.expiry;
            info.MsgType = c.msgType;
            // A null content gives 36 even with FILE_MSG, which gives 3 once content is present.
            EXPECT_EQ(zor_zcli_pub(&id, &info, &ps, c.content ? body.data() : nullptr), -1);
            EXPECT_EQ(id.zorerrno, c.error);
        }
        ZORPS_INFO ps = Topic("t");
        ZORMSG_INFO info = Record("SQ");
        // The row number is spoiled in a copy, so the real record can still log out at the end.
        ZOR_ID gone = id;
        gone.rgsLoc = -1;
        EXPECT_EQ(zor_zcli_sub(&gone, &info, &ps), -1);
        EXPECT_EQ(gone.zorerrno, 24);
        // All 64 send units are free again, so none of the refusals kept buffer space.
        EXPECT_EQ(FreeSndBufUnits(), 64);
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
}

TEST(ZcliPubSub, ALogoutCancelsTheSessionsSubscription) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        const Seen sub = Serve(kAnsSubOk);
        // Refused once: the session stays logged in; then cancelled.
        for (int code : {kAnsDelSubFail, kAnsDelSubOk}) {
            // Between the two cancels the client subscribes again, and that request has to be
            // answered before the second cancel arrives.
            if (code == kAnsDelSubOk) Serve(kAnsSubOk);
            const Seen cancel = Serve(code);
            EXPECT_EQ(cancel.request.Command, AQCMD_DELSUB);
            EXPECT_STREQ(cancel.request.QueName, "ZOR_SubCtrlQ");
            EXPECT_STREQ(cancel.ps.TopicName, "t");
            EXPECT_STREQ(cancel.info.QueName, "SQ");
            if (code == kAnsDelSubFail) {
                // The cancel names its subscription by carrying that message's id as CorrMsgId.
                // The second round cancels a newer subscription, so only the first is compared
                // with this id.
                EXPECT_EQ(std::memcmp(&cancel.info.CorrMsgId, &sub.info.MsgId, sizeof(ZORMSG_ID)), 0);
            }
        }
    });
    InChild([&] {
        ZOR_ID id = ConnectedSession();
        ZORPS_INFO ps = Topic("t");
        ZORMSG_INFO info = Record("SQ");
        ASSERT_EQ(zor_zcli_sub(&id, &info, &ps), 0) << id.zorerrno;
        // The second subscription is refused with 39 in the client; the script has no answer for
        // it.
        EXPECT_EQ(zor_zcli_sub(&id, &info, &ps), -1);
        EXPECT_EQ(id.zorerrno, 39);
        // The kernel's refusal of the cancel makes the logout fail with 1, and the row is kept.
        // The same subscription, refused with 39 just before, is then accepted again.
        EXPECT_EQ(zor_zcli_logout(&id), -1);
        EXPECT_EQ(id.zorerrno, 1);
        EXPECT_GE(id.rgsLoc, 0);
        info = Record("SQ");
        ASSERT_EQ(zor_zcli_sub(&id, &info, &ps), 0) << id.zorerrno;
        EXPECT_EQ(zor_zcli_logout(&id), 0);
        EXPECT_EQ(id.rgsLoc, -1);
    });
    ExpectKernelOk(kernel);
}

TEST(ZcliGetEvent, AStampedEventGetAndTheMessageItCarries) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string text = TextBytes(5000);
    const std::string packed = SealBody(kLocalQ, text, true, false);
    ZORMSG_INFO about = Stored(kLocalQ, static_cast<int>(packed.size()));
    about.CompressFlag = 1;
    about.OrgMsgLen = static_cast<int>(text.size());
    // The event's data holds the event record, the record of the message it is about, and that
    // message's packed body.
    const std::string data = EventData(StoredEvent(2, "about"), &about, packed);
    const pid_t kernel = StartFakeKernel([&] {
        // One round for each FuncFlag value the client tries.
        for (int k = 0; k < 2; ++k) {
            APP_QUE request{};
            ASSERT_TRUE(NextRequest(&request));
            EXPECT_EQ(request.Command, AQCMD_GET);
            EXPECT_STREQ(request.QueName, kLocalQ);
            EXPECT_EQ(request.timeout, 0);
            // The client has begun a transaction, yet the event get is sent outside it.
            EXPECT_EQ(request.TxFlag, 0);
            std::string selector;
            ASSERT_TRUE(TakeRequestData(request, nullptr, &selector));
            ASSERT_EQ(selector.size(), sizeof(ZOREVENT_INFO));
            // The client passes "0221 x" and the kernel sees "0221": the text is cut at the blank,
            // as is the queue name "LQ1 y".
            EXPECT_STREQ(reinterpret_cast<const ZOREVENT_INFO*>(selector.data())->evFlag, "0221");
            // Late enough for the first look to find nothing.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            ASSERT_EQ(Deliver(request, Stored(kLocalQ, static_cast<int>(data.size()), EVENT_MSG), data, 0), 0);
            // Got outside any transaction, the event is told taken.
            ExpectNamed(AQCMD_TAKEN, request, 0);
        }
    });
    InChild([&] {
        ZOR_ID id = ConnectedSession();
        ASSERT_EQ(zor_zcli_begin(&id), 0);
        for (int funcFlag : {0, 1}) {
            SCOPED_TRACE(funcFlag);
            // The stamp is kept across the looks of one get. The kernel script sees one request
            // per FuncFlag however often the client looks, so a repeated call with the same stamp
            // continues the pending get.
            std::uint32_t stamp = 0;
            int result = -5;
            int looks = 0;
            ZORMSG_INFO info{};
            ZOREVENT_INFO event{};
            char* content = nullptr;
            // The result -5 means nothing has come yet. 600 looks with 50 ms between them give up
            // after about 30 seconds.
            for (; looks < 600 && result == -5; ++looks) {
                info = ZORMSG_INFO{};
                info.FuncFlag = funcFlag;
                event = ZOREVENT_INFO{};
                std::strcpy(event.evFlag, "0221 x");
                result = zor_zcli_getevent(&id, "LQ1 y", &info, &event, &content, 0, &stamp);
                if (result == -5) {
                    EXPECT_EQ(id.zorerrno, 41);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            ASSERT_EQ(result, 0) << id.zorerrno;
            // The counter also goes up after the successful look, so an event found at once would
            // leave 1. More than 1 proves that at least one look came back with -5.
            EXPECT_GT(looks, 1);
            EXPECT_EQ(event.style, 2);
            EXPECT_STREQ(event.reason, "about");
            EXPECT_EQ(info.CompressFlag, 1);  // as stored
            // FuncFlag 0 hands out the body as stored, and 1 hands it out unpacked; CompressFlag
            // is 1 in both cases.
            const std::string& expected = funcFlag == 0 ? packed : text;
            ASSERT_EQ(info.MsgLen, static_cast<int>(expected.size()));
            EXPECT_TRUE(std::string(content, expected.size()) == expected);
        }
        ZORMSG_INFO info{};
        ZOREVENT_INFO event{};
        char* content = nullptr;
        EXPECT_EQ(zor_zcli_getevent(&id, nullptr, &info, &event, &content, 0, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 32);
        // With the flag cleared the logout has no open transaction to roll back, for which the
        // script holds no answer.
        id.transFlag = 0;  // the roll-back is not this test's
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
    ExpectKernelOk(kernel);
}

}  // namespace
