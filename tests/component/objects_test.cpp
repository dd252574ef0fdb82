// The machinery between objects and hosts: names looked up without regard
// to case, events through connection points, calls posted to a thread's
// apartment, and the file-based class registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "component/apartment.h"
#include "component/connection_point.h"
#include "component/registry.h"
#include "component/typelib.h"
#include "component/ui_sink.h"
#include "component/test_objects.h"

namespace {

using namespace component;
using namespace std::chrono_literals;

// Exercises the component layer from several sides: member lookup in a static interface
// description, events handed to advised sinks, calls queued for a thread's apartment, recorded
// message boxes, and a registry kept in a directory. The table here and kDesc serve both the
// lookup and the connection point tests. UiSink is one shared instance, so its test clears it
// first. The registry tests get a directory of their own from the fixture, which has to be in
// place before Registry::Open is called.
const MemberDesc kMembers[] = {
    {1, "MsgType", MemberKind::Property, VarType::I2},
    {-552, "AboutBox", MemberKind::Method, VarType::Empty},
};
const InterfaceDesc kDesc{{0x1, 0x2, 0x3, {}}, "_DTest", "test", kMembers};

TEST(TypeLib, MembersAreFoundByIdOrByNameInAnyCase) {
    for (const char* name : {"MsgType", "msgtype", "MSGTYPE"}) {
        const MemberDesc* m = FindMember(kDesc, name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->id, 1);
    }
    // A name has to match in full; a leading part of "MsgType" finds nothing.
    EXPECT_EQ(FindMember(kDesc, "MsgTyp"), nullptr);
    EXPECT_EQ(FindMember(kDesc, -552)->name, "AboutBox");
    EXPECT_EQ(FindMember(kDesc, 2), nullptr);
}

TEST(ConnectionPoint, AdvisedSinksReceiveEventsUntilTheyUnadvise) {
    const auto point = std::make_shared<SinkList>(kDesc);
    const auto a = std::make_shared<componenttest::RecordingSink>();
    const auto b = std::make_shared<componenttest::RecordingSink>();
    uint32_t ca = 0, cb = 0;
    ASSERT_EQ(point->Advise(a, &ca), S_OK);
    ASSERT_EQ(point->Advise(b, &cb), S_OK);
    // Unadvise tells sinks apart by these numbers alone, so two live connections must not share
    // one.
    EXPECT_NE(ca, cb);
    const Variant args[] = {Variant::I2(3), Variant::Text("x")};
    point->Fire(7, args);
    EXPECT_EQ(point->Unadvise(ca), S_OK);
    // A number is used up by its first Unadvise; giving it again is an error and leaves sink b
    // connected.
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    point->Fire(8, {});
    EXPECT_EQ(a->ids, std::vector<DispId>{7});
    EXPECT_EQ(a->events[0], std::vector<Variant>(std::begin(args), std::end(args)));
    EXPECT_EQ(b->ids, (std::vector<DispId>{7, 8}));
    EXPECT_EQ(point->Advise(nullptr, &ca), E_POINTER);
}

TEST(Apartment, CallsPostedFromAnotherThreadRunOnThePumpingThread) {
    // Taken on the test's own thread, before the poster starts, because Current() answers for the
    // thread that calls it. Inside the poster it would give another apartment.
    const auto home = Apartment::Current();
    EXPECT_EQ(home, Apartment::Current());
    EXPECT_EQ(PumpMessages(0ms), 0);
    // Filled only by the posted calls, which run on this thread during the pump, so it needs no
    // lock.
    std::vector<std::thread::id> ranOn;
    std::thread poster([&] {
        EXPECT_NE(Apartment::Current(), home);
        for (int k = 0; k < 3; ++k) home->Post([&] { ranOn.push_back(std::this_thread::get_id()); });
    });
    // Joining first makes sure that all three calls are queued, so one pump can be expected to
    // return 3.
    poster.join();
    // Nothing runs until the thread pumps.
    EXPECT_TRUE(ranOn.empty());
    EXPECT_EQ(PumpMessages(10s), 3);
    EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    // A pump waits for a call posted later.
    std::thread late([&] {
        // The delay gives the pump time to find its queue empty and start waiting. Should the post
        // come first after all, the count is still 1.
        std::this_thread::sleep_for(50ms);
        home->Post([] {});
    });
    EXPECT_EQ(PumpMessages(30s), 1);
    late.join();
}

TEST(UiSink, MessageBoxesAreRecorded) {
    UiSink::Instance().Clear();
    UiSink::Instance().MessageBox("Short of Memory", "Zor Control");
    const auto shown = UiSink::Instance().Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Zor Control");
    EXPECT_EQ(shown[0].text, "Short of Memory");
}

class RegistryTest : public testing::Test {
protected:
    // Must be declared before root_, which refers to a path inside it: members are initialised in
    // order of declaration. Its constructor also sets the environment variable, so that is done
    // before a test body runs.
    componenttest::TempRegistry temp_{componenttest::CurrentTestName()};
    const std::filesystem::path& root_ = temp_.root();
};

TEST_F(RegistryTest, ValuesAreKeptUnderTheirKeysAndKeysGoWithTheirSubkeys) {
    const auto registry = Registry::Open();
    ASSERT_TRUE(registry);
    // The empty value name stands for the key's default value, which GetValue reads when no name
    // is given. The third call replaces /lib/x.so with /lib/y.so and leaves ThreadingModel alone.
    ASSERT_EQ(registry->SetValue("CLSID\\{X}\\InprocServer32", "", "/lib/x.so"), S_OK);
    ASSERT_EQ(registry->SetValue("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"), S_OK);
    ASSERT_EQ(registry->SetValue("CLSID\\{X}\\InprocServer32", "", "/lib/y.so"), S_OK);
    EXPECT_EQ(registry->GetValue("CLSID\\{X}\\InprocServer32"), "/lib/y.so");
    EXPECT_EQ(registry->GetValue("CLSID\\{X}\\InprocServer32", "ThreadingModel"), "Apartment");
    // This key exists only as the parent of InprocServer32, so it has no default value although
    // KeyExists finds it.
    EXPECT_FALSE(registry->GetValue("CLSID\\{X}"));
    EXPECT_TRUE(registry->KeyExists("CLSID\\{X}"));
    // Takes InprocServer32 along but keeps the parent CLSID. That one is then empty, which is what
    // lets DeleteKeyIfEmpty remove it.
    EXPECT_EQ(registry->DeleteKey("CLSID\\{X}"), S_OK);
    EXPECT_FALSE(registry->KeyExists("CLSID\\{X}"));
    EXPECT_TRUE(registry->KeyExists("CLSID"));
    registry->DeleteKeyIfEmpty("CLSID");
    EXPECT_FALSE(registry->KeyExists("CLSID"));
}

TEST_F(RegistryTest, KeyAndValueNamesThatWouldLeaveTheRegistryAreRefused) {
    const auto registry = Registry::Open();
    ASSERT_TRUE(registry);
    // Refused parts are "." and "..", empty ones from a doubled, leading or trailing backslash, a
    // forward slash, and a leading equals sign.
    for (const char* key : {"..", "a\\..\\..", "a/b", "a\\\\b", "a\\", "\\a", "=x", "a\\."})
        EXPECT_EQ(registry->SetValue(key, "", "v"), E_INVALIDARG) << key;
    EXPECT_EQ(registry->SetValue("a", "../x", "v"), E_INVALIDARG);
    EXPECT_EQ(registry->SetValue("a", "b\\c", "v"), E_INVALIDARG);
    EXPECT_EQ(registry->DeleteKey(""), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(root_.parent_path() / "x"));
    // Comes last because a registry can no longer be opened once the variable is gone.
    unsetenv(kRegistryVariable);
    EXPECT_FALSE(Registry::Open());
}

}  // namespace
