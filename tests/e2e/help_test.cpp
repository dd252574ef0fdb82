// Every program answers --help with its usage on standard output and exit
// code 0, in an environment that names no node: nothing is started, created
// or asked of a node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "zor/zor_test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramHelp, EveryProgramPrintsItsUsageAndSucceedsWithoutANode) {
    const struct {
        const char* program;
        const char* usage;  // a piece of the text
    } programs[] = {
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
        {"zorocxhost", "usage: zorocxhost"},
    };
    std::string pattern = (fs::temp_directory_path() / "zorhelp.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        const std::string path = std::string(ZOR_BUILD_HOME) + "/bin/" + p.program;
        if (!fs::exists(path)) {
            ADD_FAILURE() << path << " is not built";
            continue;
        }
        // No ZORHOMEDIR, ZORIPCNS or any other of the node's variables.
        const zortest::RunResult run =
            zortest::RunProgram(dir, "/usr/bin/env", {"-i", "PATH=/usr/bin:/bin", path, "--help"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(p.usage), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // Nothing was made beside the program's output.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2u);
    fs::remove_all(dir);
}

}  // namespace
