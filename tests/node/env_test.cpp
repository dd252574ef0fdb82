/*
 * Checks how CheckEnv turns environment variables and the program id into the node's paths, which
 * sets of variables it accepts, and how a configuration directory becomes the IPC key. The fixture
 * has already set a full set of variables and passed CheckEnv before a test body starts. Tests
 * therefore change a variable or the id, call CheckEnv again and read the rebuilt result through
 * Env().
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "nodeenv_fixture.h"
#include "node/env.h"
#include "node/log.h"

namespace {

using nodetest::NodeEnvTest;

class CheckEnvTest : public NodeEnvTest {};

TEST_F(CheckEnvTest, BuildsEveryPathFromTheDirectories) {
    const NodeEnv& env = Env();
    EXPECT_TRUE(EnvChecked());
    EXPECT_EQ(env.HomeDir, root_ + "/home");
    EXPECT_EQ(env.SndFilesDir, root_ + "/files");
    EXPECT_EQ(env.RcvFilesDir, root_ + "/files");
    const std::string conf = root_ + "/conf/", log = root_ + "/log/", msg = root_ + "/msg/";
    EXPECT_EQ(env.KeshUserConf, conf + "KeshUser.Conf");
    EXPECT_EQ(env.KeshUserBin, conf + "KeshUser.bin");
    EXPECT_EQ(env.KeshCliBrokerConf, conf + "KeshCliBroker.Conf");
    EXPECT_EQ(env.KeshCliBrokerBin, conf + "KeshCliBroker.bin");
    EXPECT_EQ(env.KeshJndiConf, conf + "KeshJndi.Conf");
    EXPECT_EQ(env.KeshJndiBin, conf + "KeshJndi.bin");
    EXPECT_EQ(env.SysLogFile, log + "Pelmorix.sys");
    EXPECT_EQ(env.PktLogFile, log + "Pelmorix.pkt");
    EXPECT_EQ(env.TrcFile, log + "Pelmorix.trc");
    // This name belongs to kPrgKernel, so the line holds only while that program id is set.
    EXPECT_EQ(env.DbgLogFile, log + "zord.dbg");
    EXPECT_EQ(env.TransFile, msg + "transtat.log");
    EXPECT_EQ(env.TopicFile, msg + "zor_topic");
    EXPECT_EQ(env.SubFile, msg + "zor_sub");
    // Compares with the function's own result, so it proves only which directory is used; the
    // IpcKeyPath test spells the keys out.
    EXPECT_EQ(env.IpcKeyPath, MakeIpcKeyPath(root_ + "/conf"));
}

// Each case changes some variables (nullopt: unset) from the fixture's full
// set and tells whether CheckEnv passes.
struct VarCase {
    const char* name;
    std::map<std::string, std::optional<std::string>> vars;
    bool passes;
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const VarCase& c, std::ostream* os) { *os << c.name; }

class CheckEnvVarsTest : public NodeEnvTest, public ::testing::WithParamInterface<VarCase> {};

TEST_P(CheckEnvVarsTest, MissingOrEmptyRequiredVariableFails) {
    for (const auto& [var, value] : GetParam().vars) {
        if (value) {
            // An empty string is really set here, not unset, since CheckEnv must treat both as
            // missing. The last argument 1 replaces the fixture's value.
            setenv(var.c_str(), value->c_str(), 1);
        } else {
            unsetenv(var.c_str());
        }
    }
    EXPECT_EQ(CheckEnv(), GetParam().passes ? 0 : -1);
    // The fixture's CheckEnv had passed, so a failing case also shows that the earlier success is
    // withdrawn.
    EXPECT_EQ(EnvChecked(), GetParam().passes);
    if (!GetParam().passes) {
        // Paths built by the earlier pass must be gone too, so nobody goes on with those of the
        // old environment.
        EXPECT_TRUE(Env().SysLogFile.empty());
        EXPECT_TRUE(Env().IpcKeyPath.empty());
    }
}

// Send and receive directories need either both own variables or the fallback. SendOnlyNoFallback
// leaves receive without a source and fails, while EmptyReceiveUsesFallback passes because the
// fixture's ZORFILESDIR is still set. Case names become test names, so they must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Vars, CheckEnvVarsTest,
    ::testing::Values(VarCase{"NoHome", {{"ZORHOMEDIR", std::nullopt}}, false},
                      VarCase{"EmptyConf", {{"ZORCONFDIR", ""}}, false},
                      VarCase{"NoLog", {{"ZORLOGDIR", std::nullopt}}, false},
                      VarCase{"NoMsg", {{"ZORMSGDIR", std::nullopt}}, false},
                      VarCase{"EmptyMsg", {{"ZORMSGDIR", ""}}, false},
                      VarCase{"NoFilesAtAll", {{"ZORFILESDIR", std::nullopt}}, false},
                      VarCase{"SendOnlyNoFallback",
                              {{"ZORSNDFILESDIR", "/s"}, {"ZORFILESDIR", std::nullopt}},
                              false},
                      VarCase{"ReceiveOnlyNoFallback",
                              {{"ZORRCVFILESDIR", "/r"}, {"ZORFILESDIR", std::nullopt}},
                              false},
                      VarCase{"BothOwnNoFallback",
                              {{"ZORSNDFILESDIR", "/s"}, {"ZORRCVFILESDIR", "/r"}, {"ZORFILESDIR", std::nullopt}},
                              true},
                      VarCase{"EmptyReceiveUsesFallback",
                              {{"ZORSNDFILESDIR", "/s"}, {"ZORRCVFILESDIR", ""}},
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckEnvTest, FileDirectoriesComeFromFallbackUnlessBothAreSet) {
    setenv("ZORSNDFILESDIR", "/send", 1);
    ASSERT_EQ(CheckEnv(), 0);
    // The choice is made for the pair: with receive unset, even the send directory that was given
    // is passed over for the fallback.
    EXPECT_EQ(Env().SndFilesDir, root_ + "/files");
    EXPECT_EQ(Env().RcvFilesDir, root_ + "/files");

    setenv("ZORRCVFILESDIR", "/recv", 1);
    ASSERT_EQ(CheckEnv(), 0);
    // ZORFILESDIR is still set here but no longer counts.
    EXPECT_EQ(Env().SndFilesDir, "/send");
    EXPECT_EQ(Env().RcvFilesDir, "/recv");
}

TEST_F(CheckEnvTest, TracePathFollowsTheProgramId) {
    // An empty name marks a program id that gets no trace path.
    const std::map<int, std::string> traces = {{kPrgMonitor, "zormoni.dbg"},   {kPrgKernel, "zord.dbg"},
                                               {kPrgSupervise, "zorsupervise.dbg"}, {kPrgStart, ""},
                                               {kPrgPsBroker, "zorpsbroker.dbg"}, {kPrgStatus, ""},
                                               {kPrgCliBroker, ""},            {kPrgApplication, ""}};
    for (const auto& [id, file] : traces) {
        SetLogPrgId(id);
        // The id must be set before this call, which picks the trace name from it.
        ASSERT_EQ(CheckEnv(), 0);
        // Without a trace name the whole path is empty, not the bare log directory.
        EXPECT_EQ(Env().DbgLogFile, file.empty() ? "" : root_ + "/log/" + file) << "program id " << id;
    }
}

TEST(IpcKeyPath, NamesOneNodePerDirectory) {
    struct Case {
        const char* dir;
        const char* key;
    };
    // Letters are lowered, both kinds of slash become an underscore and trailing slashes are
    // dropped, so spellings of one directory meet in one key: /srv/zor/node1// loses its last two
    // slashes and gives _srv_zor_node1. A lone slash is kept as an underscore, so the key is not
    // empty.
    for (const Case& c : {Case{"C:\\Data\\Branch", "c:_data_branch"}, Case{"c:\\data\\branch", "c:_data_branch"},
                          Case{"/srv/Zor/Node1", "_srv_zor_node1"}, Case{"/srv/zor/node1/", "_srv_zor_node1"},
                          Case{"/srv/zor/node1//", "_srv_zor_node1"}, Case{"\\srv\\zor\\node1\\", "_srv_zor_node1"},
                          Case{"/", "_"}, Case{"Mixed_UPPER-9", "mixed_upper-9"}}) {
        EXPECT_EQ(MakeIpcKeyPath(c.dir), c.key) << c.dir;
    }
}

TEST_F(CheckEnvTest, KeyPathIsBuiltFromConfDir) {
    setenv("ZORCONFDIR", "/Nodes/Branch/", 1);
    ASSERT_EQ(CheckEnv(), 0);
    EXPECT_EQ(Env().IpcKeyPath, "_nodes_branch");
    // File paths keep the case of the directory, unlike the key, and its trailing slash is not
    // doubled.
    EXPECT_EQ(Env().KeshUserConf, "/Nodes/Branch/KeshUser.Conf");
}

TEST(LastCode, KeepsTheLastValueSet) {
    SetLastCode(1103);
    EXPECT_EQ(LastCode(), 1103);
    // Zero is stored like any other value, which is how a caller clears an old code.
    SetLastCode(0);
    EXPECT_EQ(LastCode(), 0);
}

}  // namespace
