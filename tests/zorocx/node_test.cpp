// The control against a real node: its methods put, get and delete
// messages; Start's receive loop raises ZorMsgDeal on the host's thread;
// the control destroyed while its loop runs ends the loop and its login.
// The control runs in forked children, as an application would; the test
// process never attaches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "component/apartment.h"
#include "component/test_objects.h"
#include "e2e_node.h"
#include "zor/zor_test_util.h"
#include "zorocx/zor_ctrl.h"
#include "zorocx/zor_ids.h"

namespace {

using namespace component;
using namespace std::chrono_literals;
using zorocx::CZorCtrl;

// Every access goes through a name lookup and then Invoke, as a late-bound host would do it. A
// null arg becomes an empty span, anything else a span of one. Each call is expected to return
// S_OK, because the methods report their own failures in their result and errno.
Variant Invoke(CZorCtrl& c, std::string_view name, InvokeKind kind, const Variant* arg = nullptr) {
    DispId id = 0;
    EXPECT_EQ(c.GetIDsOfNames(name, &id), S_OK) << name;
    Variant result;
    EXPECT_EQ(c.Invoke(id, kind, arg ? std::span(arg, 1) : std::span<const Variant>(), &result), S_OK) << name;
    return result;
}
Variant Call(CZorCtrl& c, std::string_view name) { return Invoke(c, name, InvokeKind::Method); }
Variant Get(CZorCtrl& c, std::string_view name) { return Invoke(c, name, InvokeKind::PropertyGet); }
void Set(CZorCtrl& c, std::string_view name, const Variant& v) { Invoke(c, name, InvokeKind::PropertyPut, &v); }
// Only for methods with an I2 result. zorClear, Start and Stop have other result kinds and go
// through Call.
int16_t Result(CZorCtrl& c, std::string_view name) { return Call(c, name).i2(); }

// A failed expectation in a forked child is recorded only in the child's memory. The child's exit
// value is what carries it over and fails the test here.
void RunInChild(const std::function<void()>& body) {
    EXPECT_EQ(nodefix::RunChild(body), 0) << "expectations failed in the child";
}

// Puts a buffer message with the control's current selectors.
void PutText(CZorCtrl& c, const std::string& name, const std::string& utf8, int gbkLength) {
    Set(c, "MsgName", Variant::Text(name));
    Set(c, "MsgContent", Variant::Text(utf8));
    // MsgLen counts GBK bytes, not UTF-8 bytes: three ASCII characters and two Chinese ones make 3
    // + 4 = 7, while the same text has 9 bytes in UTF-8.
    Set(c, "MsgLen", Variant::I4(gbkLength));
    // The fatal check leaves only this helper; the calling test body goes on.
    ASSERT_EQ(Result(c, "zorPutMsg"), 0) << Get(c, "errno").i2();
}

using componenttest::RecordingSink;

// The cookie is dropped, so no test disconnects the sink by hand. The sink is shared with the
// caller, who can still read its events after the control is gone.
std::shared_ptr<RecordingSink> Advise(CZorCtrl& c) {
    std::shared_ptr<ConnectionPoint> point;
    EXPECT_EQ(c.FindConnectionPoint(zorocx::DIID__DZorEvents, &point), S_OK);
    auto sink = std::make_shared<RecordingSink>();
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return sink;
}

// Waits by pumping, since events reach the sink only while this thread handles its messages. The
// condition is tested before the clock, and the clock only between pumps, so a wait can run past
// its limit by about one slice of 100 ms.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        PumpMessages(100ms);
    }
    return true;
}

class ControlOnNode : public e2e::NodeTest {};

TEST_F(ControlOnNode, MethodsPutGetAndDeleteMessages) {
    RunInChild([] {
        const auto c = CZorCtrl::Create();
        ASSERT_EQ(Result(*c, "zorLogin"), 0);
        Call(*c, "zorClear");
        // zorClear also resets QueName, so the queue has to be named again after each clear.
        Set(*c, "QueName", Variant::Text("LOCALQ"));
        PutText(*c, "first", "hi \xE4\xBD\xA0\xE5\xA5\xBD", 7);
        const Variant firstTime = Get(*c, "Time");
        EXPECT_NE(firstTime, Variant::I4(-100));
        // The put leaves the new message's id in Time, Id and RgsLoc, so a
        // delete right after it selects that message.
        PutText(*c, "second", "two", 3);
        // stat still has its start value -1, the value of StatAll, so both messages are counted.
        EXPECT_EQ(Result(*c, "zorGetRcvQStat"), 2);
        EXPECT_EQ(Result(*c, "zorDelMsg"), 0);
        EXPECT_EQ(Result(*c, "zorGetRcvQStat"), 1);

        // Drops the id of the deleted message, which would otherwise go on selecting it in the get
        // below.
        Call(*c, "zorClear");
        Set(*c, "QueName", Variant::Text("LOCALQ"));
        Set(*c, "getTimeOut", Variant::I2(1));
        ASSERT_EQ(Result(*c, "zorGetMsg"), 0);
        EXPECT_EQ(Get(*c, "MsgName"), Variant::Text("first"));
        EXPECT_EQ(Get(*c, "MsgContent"), Variant::Text("hi \xE4\xBD\xA0\xE5\xA5\xBD"));
        EXPECT_EQ(Get(*c, "MsgLen"), Variant::I4(7));
        EXPECT_EQ(Get(*c, "SrcNode"), Variant::Text("LOCAL"));
        // The put left PriorNo at -1, not set, and the message arrives with 4, the value of
        // PRIORNORMAL.
        EXPECT_EQ(Get(*c, "PriorNo"), Variant::I2(4));
        EXPECT_EQ(Get(*c, "Time"), firstTime);

        // Failures: the result is negative and errno holds the error
        // number; zorGetErr gives its text and leaves errno alone.
        Call(*c, "zorClear");
        Set(*c, "QueName", Variant::Text("LOCALQ"));
        // The only message left was taken by the get above, so the queue is empty.
        EXPECT_EQ(Result(*c, "zorGetMsg"), -1);
        EXPECT_EQ(Get(*c, "errno"), Variant::I2(41));
        EXPECT_EQ(Result(*c, "zorGetErr"), 0);
        EXPECT_NE(Get(*c, "strError"), Variant::Text(""));
        EXPECT_EQ(Get(*c, "errno"), Variant::I2(41));
        EXPECT_EQ(Result(*c, "zorGetSndQStat"), -1);  // LOCALQ is no send queue
        EXPECT_EQ(Get(*c, "errno"), Variant::I2(32));
        // 2 is outside the receive states the control names, which are 0, 1 and -1 for all of
        // them.
        Set(*c, "stat", Variant::I2(2));
        EXPECT_EQ(Result(*c, "zorGetRcvQStat"), -1);
        EXPECT_EQ(Get(*c, "errno"), Variant::I2(44));
        EXPECT_EQ(Result(*c, "zorChkSys"), 0);
        // A call that succeeds does not reset errno, so it still shows the last failure. Callers
        // have to look at the result first.
        EXPECT_EQ(Get(*c, "errno"), Variant::I2(44));

        EXPECT_EQ(Result(*c, "zorGetLocalNode"), 0);
        EXPECT_EQ(Get(*c, "LocalNode"), Variant::Text("LOCAL"));
        EXPECT_EQ(Result(*c, "zorLogout"), 0);
        EXPECT_EQ(Result(*c, "zorConn"), 0);
        EXPECT_EQ(Result(*c, "zorDisconn"), 0);  // attached, no login left
    });
}

TEST_F(ControlOnNode, StartRaisesTheEventOnTheHostThreadAndDestructionEndsTheLoop) {
    RunInChild([] {
        auto c = CZorCtrl::Create();
        Set(*c, "QueName", Variant::Text("LOCALQ"));
        ASSERT_EQ(Result(*c, "zorLogin"), 0);
        PutText(*c, "m1", "one", 3);
        PutText(*c, "m2", "two \xE4\xBD\xA0", 6);
        // The loop makes a login of its own, and the process can hold only one at a time, so this
        // one has to end before Start.
        ASSERT_EQ(Result(*c, "zorLogout"), 0);

        const auto sink = Advise(*c);
        ASSERT_EQ(Call(*c, "Start"), Variant::Bool(true));
        EXPECT_EQ(Call(*c, "Start"), Variant::Bool(false));  // one loop at a time
        ASSERT_TRUE(PumpUntil([&] { return sink->events.size() == 2; }, 60s));
        EXPECT_EQ(sink->ids, (std::vector<DispId>{1, 1}));
        // The messages are received on the loop's thread, but the events must arrive on the thread
        // that created the control and pumps here.
        for (const auto id : sink->threads) EXPECT_EQ(id, std::this_thread::get_id());
        const std::vector<Variant>& second = sink->events[1];
        // Fatal, because the checks below index by the position of the event's parameters: 1 is
        // MsgName, 5 SrcNode, 8 Time and 9 Id.
        ASSERT_EQ(second.size(), 11u);
        EXPECT_EQ(sink->events[0][1], Variant::Text("m1"));
        EXPECT_EQ(second[0], Variant::I2(0));
        EXPECT_EQ(second[1], Variant::Text("m2"));
        EXPECT_EQ(second[2], Variant::I4(6));
        EXPECT_EQ(second[3], Variant::Text("two \xE4\xBD\xA0"));
        EXPECT_EQ(second[5], Variant::Text("LOCAL"));
        // The properties hold the message of the last event, so a handler can read either them or
        // its arguments.
        EXPECT_EQ(Get(*c, "MsgName"), Variant::Text("m2"));
        EXPECT_EQ(Get(*c, "Time"), second[8]);
        EXPECT_EQ(Get(*c, "Id"), second[9]);

        // Stop returns at once; the loop logs out after its current get,
        // and then another login of the process is accepted.
        EXPECT_EQ(Call(*c, "Stop"), Variant::Bool(true));
        const auto other = CZorCtrl::Create();
        // The login is retried because Stop does not wait for the loop, whose login may still
        // stand for a while.
        ASSERT_TRUE(e2e::WaitFor([&] { return Result(*other, "zorLogin") == 0; }, 60s));
        ASSERT_EQ(Result(*other, "zorLogout"), 0);

        // Destroyed while its loop runs: the loop ends with the control.
        ASSERT_EQ(Call(*c, "Start"), Variant::Bool(true));
        // Shows that reset dropped the last reference: a loop that held a shared pointer would
        // keep the control alive past this point.
        const std::weak_ptr<CZorCtrl> gone = c;
        c.reset();
        EXPECT_TRUE(gone.expired());
        // No retry here, unlike after Stop: the destructor must have ended the loop's login before
        // it returned.
        ASSERT_EQ(Result(*other, "zorLogin"), 0);
        Set(*other, "QueName", Variant::Text("LOCALQ"));
        // Bait for a loop that outlived its control. It would take this message and raise a third
        // event during the pumping below; instead the message is still there for the get.
        PutText(*other, "after", "x", 1);
        PumpMessages(1500ms);
        EXPECT_EQ(sink->events.size(), 2u);
        Call(*other, "zorClear");
        Set(*other, "QueName", Variant::Text("LOCALQ"));
        EXPECT_EQ(Result(*other, "zorGetMsg"), 0);
        EXPECT_EQ(Get(*other, "MsgName"), Variant::Text("after"));
        EXPECT_EQ(Result(*other, "zorLogout"), 0);
    });
}

// The host is a program of its own, so no forked child is needed. The server has to be registered
// in the temporary registry before the host can create the control from it.
TEST_F(ControlOnNode, HostScriptDrivesTheControlAgainstTheNode) {
    const componenttest::TempRegistry temp(componenttest::CurrentTestName());
    const std::string registry = temp.root().string();
    ASSERT_EQ(zortest::RunProgram(registry, ZOROCXHOST, {"register", ZOROCX_SERVER}).exitCode, 0);
    zortest::WriteFile(registry + "/s.zs",
                       "set QueName \"LOCALQ\"\n"
                       "call zorLogin\n"
                       "set MsgName \"scripted\"\n"
                       "set MsgContent \"hello\"\n"
                       "set MsgLen 5\n"
                       "set Expiry -1\n"
                       "call zorPutMsg\n"
                       "call zorLogout\n"
                       "call Start\n"
                       "wait ZorMsgDeal 60\n"
                       "get msgname\n"
                       "call Stop\n");
    // The limit is twice the script's own wait of 60 seconds, so a missing event is reported by
    // the host and not by a killed process.
    const auto run = zortest::RunProgram(registry, ZOROCXHOST, {"run", registry + "/s.zs"}, std::chrono::seconds(120));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each text is searched from the start of the output, so their order is not checked. The event
    // line stops at Time= because what follows differs from run to run.
    for (const char* line : {"zorLogin = 0\n", "zorPutMsg = 0\n", "Start = True\n",
                             "event ZorMsgDeal(MsgType=0, MsgName=\"scripted\", MsgLen=5, MsgContent=\"hello\", "
                             "Expiry=-1, SrcNode=\"LOCAL\", ReportQName=\"\", UsrContext=\"\", Time=",
                             "msgname = \"scripted\"\n", "Stop = True\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
}

// Uses a node directory in which no node is started. zorChkSys and Start report this by their
// results alone and leave errno at 0, while a failed login also sets errno.
TEST(ControlWithoutNode, StartFailsWithoutAThreadAndChkSysFindsNoNode) {
    nodefix::NodeDir dir;
    RunInChild([] {
        const auto c = CZorCtrl::Create();
        EXPECT_EQ(Result(*c, "zorChkSys"), -2);
        EXPECT_EQ(Get(*c, "errno"), Variant::I2(0));
        EXPECT_EQ(Call(*c, "Start"), Variant::Bool(false));
        EXPECT_FALSE(c->ReceiveLoopRunning());
        EXPECT_EQ(Get(*c, "errno"), Variant::I2(0));
        EXPECT_LT(Result(*c, "zorLogin"), 0);
        const Variant number = Get(*c, "errno");
        EXPECT_NE(number, Variant::I2(0));
        EXPECT_EQ(Result(*c, "zorGetErr"), 0);
        EXPECT_NE(Get(*c, "strError"), Variant::Text(""));
        EXPECT_EQ(Get(*c, "errno"), number);
    });
}

}  // namespace
