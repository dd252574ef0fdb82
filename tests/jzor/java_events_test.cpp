// The Java adapter against a stand-in kernel: events and a subscription
// message delivered with every field set, and the exact record and content
// of a put from Java as the client API writes it to the kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_node.h"
#include "java_run.h"
#include "kernel/app_codes.h"

namespace {

using namespace apitest;

// Plays the kernel's side of one event get from Java: takes the next request, checks that it is a
// get on the local queue asking for events, then hands over the event's bytes as the message
// content. An ASSERT here ends only this function, so the caller goes on to its next step.
void DeliverEvent(const ZOREVENT_INFO& event, const ZORMSG_INFO* about, const std::string& body) {
    APP_QUE request{};
    ASSERT_TRUE(NextRequest(&request, 120));
    EXPECT_EQ(request.Command, AQCMD_GET);
    EXPECT_STREQ(request.QueName, kLocalQ);
    ZORMSG_INFO selection{};
    std::string selector;
    ASSERT_TRUE(TakeRequestData(request, &selection, &selector));
    // The size must hold before the cast below, which reads the selector's bytes as a whole
    // record.
    ASSERT_EQ(selector.size(), sizeof(ZOREVENT_INFO));
    EXPECT_STREQ(reinterpret_cast<const ZOREVENT_INFO*>(selector.data())->evFlag, "0221");
    const std::string data = EventData(event, about, body);
    ASSERT_EQ(Deliver(request, Stored(kLocalQ, static_cast<int>(data.size()), EVENT_MSG), data, 0), 0);
    // Copied out, the event is told taken.
    ExpectNamed(AQCMD_TAKEN, request, 0);
}

// What the Java events check expects: a plain event, then one carrying a
// message.
void DeliverEvents() {
    DeliverEvent(StoredEvent(1, "plain"), nullptr, "");
    // 15 is the length of the "carried content" passed below; the two must change together.
    ZORMSG_INFO about = Stored(kLocalQ, 15);
    std::strcpy(about.MsgName, "about");
    DeliverEvent(StoredEvent(2, "whole"), &about, "carried content");
}

// The lambda is a fixed script: two events, one put, one subscription get. The Java checks must
// make their calls in that same order, or a step here meets the wrong request.
TEST(JavaAdapterOnStandInKernel, EventsRecordsAndPublishSubscribeFieldsCrossExactly) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        DeliverEvents();

        ZORMSG_INFO put{};
        std::string data;
        ServePut(kAnsPutOk, &put, &data);
        // The names fill 48, 64 and 40 characters, so a conversion that cuts off the last
        // character shows.
        EXPECT_EQ(std::string(put.MsgName), std::string(48, 'n'));
        EXPECT_EQ(std::string(put.UsrContext), std::string(64, 'u'));
        EXPECT_EQ(std::string(put.ReportQName), std::string(40, 'r'));
        EXPECT_STREQ(put.QueName, kLocalQ);
        EXPECT_EQ(put.RemoveFileFlag, 1);
        EXPECT_EQ(put.PriorNo, 7);
        EXPECT_EQ(put.Priority, 3);
        EXPECT_EQ(put.ReportType, 0x30);
        EXPECT_EQ(put.CorrMsgId.time, 77);
        // 0xfffe is 65534, above the signed 16-bit range; a sign-extended copy would arrive as -2.
        EXPECT_EQ(put.CorrMsgId.id, 0xfffe);
        EXPECT_EQ(put.CorrMsgId.rgsLoc, 6);
        EXPECT_EQ(put.FuncFlag, 0);
        EXPECT_EQ(put.MsgLen, 6);
        EXPECT_EQ(data, "012345");

        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        EXPECT_EQ(request.Command, AQCMD_GETSUB);
        ZORPS_INFO ps{};
        // 11 characters and 245 more make a topic of 256. memcpy adds no terminator, and ps was
        // zeroed before.
        const std::string topic = "news/sport/" + std::string(245, 't');
        std::memcpy(ps.TopicName, topic.data(), topic.size());
        ps.persistFlag = 1;
        ps.pubFlag = 1;
        ASSERT_EQ(Deliver(request, Stored(kLocalQ, 4), "copy", 0, 0, &ps), 0);
        ExpectNamed(AQCMD_TAKEN, request, 0);
    });
    const zortest::RunResult run = jzortest::RunJava(node.dir().root(), {"jzortest.EventTests"});
    jzortest::ExpectAllPassed(run, node.SysLog());
    ExpectKernelOk(kernel);
}

TEST(JavaSessionClassOnStandInKernel, EventsAndTheMessagesTheyCarryCrossExactly) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel(DeliverEvents);
    const zortest::RunResult run = jzortest::RunJava(node.dir().root(), {"jzortest.EventTests", "session"});
    jzortest::ExpectAllPassed(run, node.SysLog());
    ExpectKernelOk(kernel);
}

}  // namespace
