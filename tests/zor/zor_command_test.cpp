// zor run as a program: the exact texts and exit codes of help, a bad
// command line and a missing environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

// The expected text is compared whole, so trailing blanks and doubled spaces inside it count.
// ZOR_PATH is part of it because the usage line names the program by the path it is started with.
std::string Usage() {
    return std::string("\nUsage:\n") + ZOR_PATH + " -h|-?|\n" +
           "\t-c<cmd>|-d<mode>|-e<level>|-g|-l<level>|-q<num>|\n"
           "\t-B<num>|-C<num>|-F<val>|-Q<num>|-R<num>|-S<num>\n"
           "  -h or -?, display help message\n"
           "  -c<cmd>, start or stop command\n"
           "     cmd = start, start ZOR. default is start\n"
           "     cmd = stop,  stop ZOR after  AP stopped \n"
           "     cmd = abort, stop ZOR without caring AP\n"
           "  -d<mode>, Debug mode, format is HEX\n"
           "  -e<level>, Debug level\n"
           "     value must in [1, 4], default is 1\n"
           "  -g,   Enable GateWay     \n"
           "  -l<level>, Log level\n"
           "     value must in [0, 4], default is 3\n"
           "  -q<num>, Queue send limit\n"
           "  -w<time>, wait AP stop time(seconds)\n"
           "  -v<time>, Kernel timev(seconds)\n"
           "  -y,   when stop ZOR, no prompt\n"
           "  -B<num>, Send Buffer number\n"
           "  -C<num>, Recv Buffer number\n"
           "     value must > 10, default is 3000\n"
           "  -F<val>, Disk Full value (K bytes)\n"
           "  -Q<num>, QIN msg number\n"
           "  -R<num>, QOUT msg number\n"
           "  -S<num>, QAUX msg number\n";
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // The whole text of the one stream that speaks, which for -h is standard output in spite of
    // the field's name. The test requires the other stream to be empty.
    std::string err;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsItsTextAndExits) {
    nodefix::NodeDir node;
    const Case& c = GetParam();
    const RunResult r = RunProgram(node.root(), ZOR_PATH, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // -h, as every program takes it, answers on standard output; otherwise
    // the usage goes to standard error, with any complaint.
    const bool asked = c.args == std::vector<std::string>{"-h"};
    EXPECT_EQ(asked ? r.out : r.err, c.err);
    EXPECT_EQ(asked ? r.err : r.out, "");
    // Nothing was created or started.
    EXPECT_TRUE(LiveObjects().empty());
}

// -? exits with 0 like -h but still writes to standard error, since the test's exception matches
// -h alone. -v0 is refused with the bare usage, while the last two cases put a complaint line in
// front of it.
INSTANTIATE_TEST_SUITE_P(
    Zor, CommandLine,
    testing::Values(Case{"Help", {"-h"}, 0, Usage()}, Case{"Question", {"-?"}, 0, Usage()},
                    Case{"TimeVZero", {"-v0"}, -1, Usage()},
                    Case{"UnknownOption", {"-k"}, -1, "--> Command flag [k] invalid\n" + Usage()},
                    Case{"NoDash", {"stop"}, -1, "--> Command flag must start with '-'\n" + Usage()}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Zor, MissingEnvironmentIsReportedBeforeAnything) {
    nodefix::NodeDir node;
    // The value is copied before unsetenv because the pointer from getenv need not outlive the
    // change. The variable must be set at this point, as a string cannot be built from a null
    // pointer. It is put back right after the run, so the rest of this process sees the
    // environment it had.
    const std::string msg = std::getenv("ZORMSGDIR");
    unsetenv("ZORMSGDIR");
    const RunResult r = RunProgram(node.root(), ZOR_PATH, {});
    setenv("ZORMSGDIR", msg.c_str(), 1);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.err, "\tCheck environment error! environment not define or NULL\t\n");
}

}  // namespace
}  // namespace zortest
