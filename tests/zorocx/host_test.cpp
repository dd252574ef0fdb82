// zorocxhost: its script lines, the control's registration in the class
// registry, creation through the registry, and a script run against the
// control it creates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "component/registry.h"
#include "component/server.h"
#include "component/test_objects.h"
#include "zor/zor_test_util.h"
#include "zorocx/host_run.h"
#include "zorocx/host_script.h"
#include "zorocx/zor_ctrl.h"
#include "zorocx/zor_ids.h"

namespace {

using namespace component;
using namespace zorocx;

// A line has three outcomes: a command, a refusal with a reason, or neither for blank and comment
// lines, which are skipped without an error. The cases also mark limits: a wait of 0 or 3601
// seconds is refused, and so is a number too large for 32 bits.
TEST(HostScript, LinesParseIntoCommandsOrAreRefusedWithAReason) {
    struct Case {
        const char* line;
        bool command;
        const char* error;  // part of the reason; "" for none
    };
    const Case cases[] = {
        {"", false, ""},
        {"   # a comment", false, ""},
        {"set MsgName \"a \\\"b\\\" \\\\c\"", true, ""},
        {"SET Expiry -5", true, ""},
        {"set DelEvent true", true, ""},
        {"get 73", true, ""},
        {"call -552", true, ""},
        {"wait ZorMsgDeal 30", true, ""},
        {"put MsgName 1", false, "unknown command 'put'"},
        {"get", false, "member name is missing"},
        {"get Msg-Name", false, "bad member name"},
        {"get MsgName extra", false, "unexpected 'extra'"},
        {"set MsgName", false, "set needs a value"},
        {"set MsgName \"open", false, "closing quote"},
        {"set MsgName \"a\" b", false, "closing quote"},
        {"set MsgName \"\\n\"", false, "escapes"},
        {"set Expiry 99999999999", false, "bad value"},
        {"set Expiry 12abc", false, "bad value"},
        {"wait ZorMsgDeal", false, "seconds from 1"},
        {"wait ZorMsgDeal 0", false, "seconds from 1"},
        {"wait ZorMsgDeal 3601", false, "seconds from 1"},
    };
    for (const Case& c : cases) {
        const ParsedLine parsed = ParseScriptLine(c.line);
        EXPECT_EQ(parsed.command.has_value(), c.command) << c.line;
        // An empty expectation needs its own comparison, since searching for an empty text
        // succeeds in any reason.
        if (*c.error == '\0') EXPECT_EQ(parsed.error, "") << c.line;
        else EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.line << " -> " << parsed.error;
    }
    const ParsedLine text = ParseScriptLine("set MsgName \"a \\\"b\\\" \\\\c\"");
    EXPECT_EQ(text.command->value, Variant::Text("a \"b\" \\c"));
    // The spelling of a value decides its type: a bare number becomes an I4, true a Bool and
    // quoted text a Text.
    EXPECT_EQ(ParseScriptLine("SET Expiry -5").command->value, Variant::I4(-5));
    EXPECT_EQ(ParseScriptLine("set DelEvent true").command->value, Variant::Bool(true));
}

TEST(HostScript, RunsCommandsByNameOrIdAndStopsAtTheFirstFailingLine) {
    const std::shared_ptr<Unknown> control = CZorCtrl::Create();
    // Names are given in varying case on purpose, as lookup must ignore it. The bad assignment is
    // the tenth line, counting the comment, which is the number expected in the error. The get
    // after it must not run.
    std::istringstream script(
        "# properties, constants and methods\n"
        "set queName \"LOCALQ\"\n"
        "get 17\n"
        "set BUFMSG 5\n"
        "get bufmsg\n"
        "get EAPDEAD\n"
        "call Stop\n"
        "call zorClear\n"
        "get QueName\n"
        "set CliType \"many\"\n"
        "get CliType\n");
    std::ostringstream out, err;
    EXPECT_EQ(RunScript(script, "t.zs", control, out, err), 1);
    // Output repeats the member as the script wrote it, so 17 and bufmsg appear unchanged, and set
    // prints nothing. Setting BUFMSG to 5 succeeds, yet it still reads 0. After zorClear the queue
    // name is empty.
    EXPECT_EQ(out.str(),
              "17 = \"LOCALQ\"\nbufmsg = 0\nEAPDEAD = 1048576\nStop = True\nzorClear = Empty\nQueName = \"\"\n");
    // 0x80020005 is DISP_E_TYPEMISMATCH: the text "many" cannot be turned into the number that
    // CliType holds.
    EXPECT_EQ(err.str(), "t.zs:10: CliType: failed with 0x80020005\n");

    // An unknown member, an unknown event and a line that does not parse all stop the script with
    // result 1 and name the source and line.
    for (const char* line : {"get NoSuchMember", "wait NoSuchEvent 1", "bogus"}) {
        std::istringstream one(line);
        std::ostringstream o, e;
        EXPECT_EQ(RunScript(one, "s", control, o, e), 1) << line;
        EXPECT_EQ(e.str().rfind("s:1: ", 0), 0u) << e.str();
    }
}

// Runs the real host program as a separate process against a temporary registry. The host finds
// that registry through the environment it inherits, while the tests read the same one directly.
class Registered : public testing::Test {
protected:
    zortest::RunResult Host(const std::vector<std::string>& args) {
        return zortest::RunProgram(root_.string(), ZOROCXHOST, args);
    }
    componenttest::TempRegistry temp_{componenttest::CurrentTestName()};
    // Refers into temp_, so it must stay declared after it: members are initialised in the order
    // of declaration.
    const std::filesystem::path& root_ = temp_.root();
};

TEST_F(Registered, RegistrationWritesTheKeysAndTheHostCreatesTheControlThroughThem) {
    const auto reg = Host({"register", ZOROCX_SERVER});
    ASSERT_EQ(reg.exitCode, 0) << reg.err;
    const Registry registry(root_.string());
    // Registration records the resolved path, so the expected one is resolved in the same way.
    const std::string server = std::filesystem::canonical(ZOROCX_SERVER).string();
    const std::string ctrl = "CLSID\\" + ToString(CLSID_Zor);
    const std::string page = "CLSID\\" + ToString(CLSID_ZorPropPage);
    const std::string lib = "TypeLib\\" + ToString(LIBID_ZORLib) + "\\1.0";
    // Each pair is a key and its unnamed default value. Numbers are stored as decimal text, so the
    // status 0x20591 is expected as 132497.
    const std::pair<std::string, std::string> values[] = {
        {ctrl, "Zor Control"},
        {ctrl + "\\InprocServer32", server},
        {ctrl + "\\ProgID", "ZOR.ZorCtrl.1"},
        {ctrl + "\\ToolboxBitmap32", server + ", 1"},
        {ctrl + "\\MiscStatus\\1", std::to_string(0x20591)},
        {ctrl + "\\TypeLib", ToString(LIBID_ZORLib)},
        {ctrl + "\\Version", "1.0"},
        {"ZOR.ZorCtrl.1\\CLSID", ToString(CLSID_Zor)},
        {page, "Zor Property Page"},
        {page + "\\ProgID", "ZOR.ZorPropPage.1"},
        {"ZOR.ZorPropPage.1\\CLSID", ToString(CLSID_ZorPropPage)},
        {lib, "zor ActiveX Control module"},
        {lib + "\\0\\linux", server},
        {"Interface\\" + ToString(DIID__DZor), "_DZor"},
        {"Interface\\" + ToString(DIID__DZorEvents), "_DZorEvents"},
    };
    for (const auto& [key, value] : values) EXPECT_EQ(registry.GetValue(key), value) << key;
    EXPECT_EQ(registry.GetValue(ctrl + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(registry.KeyExists(ctrl + "\\Control"));

    // Created through the registry, the control answers by name and id.
    const auto clsid = ClsidFromProgId("ZOR.ZorCtrl.1");
    // The program id leads to the class id through the registry, the way a client that knows only
    // the name would find the control.
    ASSERT_EQ(clsid, CLSID_Zor);
    std::shared_ptr<Unknown> object;
    ASSERT_EQ(CreateInstance(*clsid, IID_IDispatch, &object), S_OK);
    const auto dispatch = Query<Dispatch>(object, IID_IDispatch);
    ASSERT_TRUE(dispatch);
    DispId id = 0;
    // Asked for in capitals, although the script below writes the property as CliType.
    ASSERT_EQ(dispatch->GetIDsOfNames("CLITYPE", &id), S_OK);
    Variant value;
    ASSERT_EQ(dispatch->Invoke(id, InvokeKind::PropertyGet, {}, &value), S_OK);
    // The type counts too: the property is a 16-bit integer, and an I4 of 100 would not be the
    // same variant.
    EXPECT_EQ(value, Variant::I2(100));
    EXPECT_TRUE(Query<ConnectionPointContainer>(object, IID_IConnectionPointContainer));
    std::shared_ptr<Unknown> none;
    // The property page has its keys, but the server offers no factory for it. The error therefore
    // differs from that of an unregistered class.
    EXPECT_EQ(CreateInstance(CLSID_ZorPropPage, IID_IUnknown, &none), CLASS_E_CLASSNOTAVAILABLE);

    // The host runs a script against the control it creates.
    zortest::WriteFile(root_.string() + "/t.zs", "get CliType\nset MsgName \"m\"\nget msgname\ncall AboutBox\n");
    const auto run = Host({"run", root_.string() + "/t.zs"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "CliType = 100\nmsgname = \"m\"\nAboutBox = Empty\n");
    // The about text goes to the error stream, so that standard output holds nothing but the
    // results of the commands.
    EXPECT_NE(run.err.find("Zor Control, Version 1.0"), std::string::npos) << run.err;

    const auto unreg = Host({"unregister", ZOROCX_SERVER});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
    for (const char* key : {"ZOR.ZorCtrl.1", "ZOR.ZorPropPage.1"}) EXPECT_FALSE(registry.KeyExists(key));
    EXPECT_FALSE(registry.KeyExists(ctrl));
    EXPECT_FALSE(registry.KeyExists("TypeLib\\" + ToString(LIBID_ZORLib)));
    // Creation looks the class up again, so it fails now even though this process created the
    // control earlier.
    EXPECT_EQ(CreateInstance(CLSID_Zor, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);
    // The same script that succeeded above; only the missing registration makes it fail.
    const auto unregistered = Host({"run", root_.string() + "/t.zs"});
    EXPECT_EQ(unregistered.exitCode, 1);
    EXPECT_NE(unregistered.err.find("not registered"), std::string::npos) << unregistered.err;
}

TEST_F(Registered, HostRefusesBadCallsWithClearErrors) {
    // Spawned programs inherit this environment, so the host has no registry to write to. The
    // variable stays unset for the remaining calls.
    unsetenv(kRegistryVariable);
    const auto noRegistry = Host({"register", ZOROCX_SERVER});
    EXPECT_EQ(noRegistry.exitCode, 1);
    EXPECT_NE(noRegistry.err.find("0x80040200"), std::string::npos) << noRegistry.err;
    const auto missing = Host({"register", root_.string() + "/none.so"});
    EXPECT_EQ(missing.exitCode, 1);
    // 0x800401f8 is CO_E_DLLNOTFOUND. The absent library is reported although the registry is
    // lacking as well.
    EXPECT_NE(missing.err.find("0x800401f8"), std::string::npos) << missing.err;
    // Exit code 2 stands for a wrong command line, as against 1 for a proper command that failed.
    EXPECT_EQ(Host({"frob", "x"}).exitCode, 2);
    EXPECT_EQ(Host({}).exitCode, 2);
}

}  // namespace
