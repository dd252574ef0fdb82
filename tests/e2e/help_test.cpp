// Every program answers --help and -h with its usage on standard output and
// exit code 0: nothing is started, created or asked of a node, whether the
// environment names no node or a stopped one. The probe finds a stopped
// node stopped and leaves nothing behind either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    const char* usage;  // a piece of the text
};

// The node's programs, the samples and the benchmarks (built only without
// the sanitizers).
std::vector<Program> Programs() {
    std::vector<Program> programs{
        {"zor", "-c<cmd>, start or stop command"},
        {"zord", "Usage: zord"},
        {"zormoni", "Usage: zormoni"},
        {"zorstat", "[Usage:]"},
        {"zorpasswd", "Usage: zorpasswd"},
        {"zorshmsize", "Usage: zorshmsize"},
        {"zorclibroker", "Usage: zorclibroker"},
        {"zorpsbroker", "Usage: zorpsbroker"},
        {"zorsupervise", "Usage: zorsupervise"},
        {"zorerrmsg", "Usage: "},
        {"zorchksys", "[Usage]"},
        {"zorsc", "usage: zorsc"},
        {"ZorService", "-RegServer"},
        {"zorsample", "put|get|both"},
        {"zorsample_c", "[queue] [count>0]"},
#ifdef ZOR_OCX_HOST_BUILT
        {"zorocxhost", "usage: zorocxhost"},
#endif
#ifdef ZOR_BENCH_BUILT
        {"zorbench", "mq|rt|file"},
        {"zorconfbench", "Usage: zorconfbench"},
#endif
    };
    return programs;
}

std::string Bin(const char* program) { return std::string(ZOR_BUILD_HOME) + "/bin/" + program; }

// The objects of the test's namespace in /dev/shm.
std::vector<std::string> NamespaceObjects() {
    const std::string prefix = std::string(getenv("ZORIPCNS")) + "%%";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

// A program added to the build must be added to the table.
TEST(ProgramHelp, TheTableHoldsEveryProgramOfTheBuild) {
    const std::vector<Program> programs = Programs();
    for (const auto& entry : fs::directory_iterator(std::string(ZOR_BUILD_HOME) + "/bin")) {
        const std::string name = entry.path().filename().string();
        const bool ours = name.starts_with("zor") || name.starts_with("Zor");
        const bool test = name.ends_with("_test") || name.ends_with("_tests");
        if (!ours || test || !entry.is_regular_file() || access(entry.path().c_str(), X_OK) != 0) continue;
        EXPECT_TRUE(std::any_of(programs.begin(), programs.end(), [&](const Program& p) { return name == p.name; }))
            << name << " is not in the table";
    }
}

TEST(ProgramHelp, EveryProgramPrintsItsUsageAndSucceedsWithoutANode) {
    std::string pattern = (fs::temp_directory_path() / "zorhelp.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    for (const Program& p : Programs()) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            if (!fs::exists(Bin(p.name))) {
                ADD_FAILURE() << Bin(p.name) << " is not built";
                continue;
            }
            // No ZORHOMEDIR, ZORIPCNS or any other of the node's variables.
            const zortest::RunResult run =
                zortest::RunProgram(dir, "/usr/bin/env", {"-i", "PATH=/usr/bin:/bin", Bin(p.name), option});
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_NE(run.out.find(p.usage), std::string::npos) << run.out;
            EXPECT_EQ(run.err, "");
        }
    }
    // Nothing was made beside the program's output.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2u);
    fs::remove_all(dir);
}

// In the environment of a configured node that is not running: a program
// that went past its usage would attach, log in, start or log something.
TEST(ProgramHelp, OnAStoppedNodeTheUsageMakesNoObjectAndNoLog) {
    nodefix::NodeDir node;
    zortest::WriteFile(node.root() + "/conf/KeshUser.Conf", zortest::ReadFile(ZOR_DEFAULT_CONF));
    for (const Program& p : Programs()) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            const zortest::RunResult run = zortest::RunProgram(node.root(), Bin(p.name), {option});
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_NE(run.out.find(p.usage), std::string::npos) << run.out;
            EXPECT_EQ(NamespaceObjects(), std::vector<std::string>{});
        }
    }
    for (const auto& entry : fs::directory_iterator(node.root() + "/log"))
        ADD_FAILURE() << entry.path() << " was written";
}

TEST(ProgramHelp, TheProbeOnAStoppedNodeSaysNoAndLeavesNothing) {
    nodefix::NodeDir node;
    zortest::WriteFile(node.root() + "/conf/KeshUser.Conf", zortest::ReadFile(ZOR_DEFAULT_CONF));
    const zortest::RunResult run = zortest::RunProgram(node.root(), Bin("zorchksys"), {"1"});
    EXPECT_EQ(run.out, "n\n");
    EXPECT_EQ(run.exitCode, -2) << "no node to reach";
    EXPECT_EQ(NamespaceObjects(), std::vector<std::string>{});
}

}  // namespace
