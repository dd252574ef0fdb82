// The start/stop command's options: what each one sets, the values it
// refuses, and the messages of a bad command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zor/zor_options.h"

namespace {

struct Parsed {
    int result = 0;
    ZorOptions options;
    std::string err;
};

Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zor");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&text, &size);
    Parsed p;
    p.result = ParseZorOptions(static_cast<int>(argv.size()), argv.data(), &p.options, err);
    std::fclose(err);
    p.err.assign(text, size);
    std::free(text);
    return p;
}

using Field = std::optional<std::int32_t> ZorOptions::*;

struct Value {
    const char* arg;
    Field field;
    std::int32_t expected;
};

void PrintTo(const Value& v, std::ostream* os) { *os << v.arg; }

class OptionValue : public testing::TestWithParam<Value> {};

TEST_P(OptionValue, SetsItsSystemValue) {
    const Value& v = GetParam();
    const Parsed p = Parse({v.arg});
    ASSERT_EQ(p.result, 0) << p.err;
    ASSERT_TRUE((p.options.*v.field).has_value());
    EXPECT_EQ(*(p.options.*v.field), v.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionValue,
    testing::Values(Value{"-Q5", &ZorOptions::QINNum, 5}, Value{"-R6", &ZorOptions::QOUTNum, 6},
                    Value{"-S7", &ZorOptions::QAUXNum, 7}, Value{"-F100", &ZorOptions::MinDiskSize, 100},
                    Value{"-B5", &ZorOptions::SendBufferNum, 3000}, Value{"-B10", &ZorOptions::SendBufferNum, 10},
                    Value{"-C0", &ZorOptions::RecvBufferNum, 3000}, Value{"-C12", &ZorOptions::RecvBufferNum, 12},
                    Value{"-v5", &ZorOptions::TimeV, 5}, Value{"-q9", &ZorOptions::QueSendNum, 9},
                    Value{"-g", &ZorOptions::GateWay, 1}, Value{"-l9", &ZorOptions::LogLevel, 3},
                    Value{"-l0", &ZorOptions::LogLevel, 0}, Value{"-e0", &ZorOptions::DebugLevel, 1},
                    Value{"-e4", &ZorOptions::DebugLevel, 4}, Value{"-d3000fff", &ZorOptions::DebugMode, 0x3000fff},
                    Value{"-d0xffffffff", &ZorOptions::DebugMode, -1},
                    Value{"-E7", &ZorOptions::EventFullRunFlag, 1}));

class RefusedValue : public testing::TestWithParam<const char*> {};

TEST_P(RefusedValue, PrintsTheUsageAndFails) {
    const Parsed p = Parse({"-y", GetParam()});
    EXPECT_EQ(p.result, -1);
    EXPECT_NE(p.err.find("\nUsage:\nzor -h|-?|\n"), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedValue,
                         testing::Values("-Q0", "-Q-1", "-R0", "-S0", "-F0", "-F-5", "-B0", "-B-3", "-v0", "-v-1",
                                         "-q0", "-Qabc", "-C", "-l", "-dxyz", "-cgo", "-c", "-w-1", "-n-2", "-E"));

TEST(Options, DefaultsLeaveTheConfigurationAlone) {
    const Parsed p = Parse({});
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.options.Command, ZorCommand::Start);
    EXPECT_FALSE(p.options.QINNum || p.options.SendBufferNum || p.options.GateWay || p.options.DebugMode ||
                 p.options.EventFullRunFlag);
    EXPECT_EQ(p.options.ApWaitSeconds, 60);
    EXPECT_FALSE(p.options.NoPrompt);
    EXPECT_FALSE(p.options.CreateOnlySeconds);
    EXPECT_EQ(p.options.StartMode, kStartModeNormal);
}

TEST(Options, CommandsAndFlags) {
    Parsed p = Parse({"-cstop", "-y", "-w0", "-T"});
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.options.Command, ZorCommand::Stop);
    EXPECT_TRUE(p.options.NoPrompt);
    EXPECT_EQ(p.options.ApWaitSeconds, 0);
    EXPECT_EQ(p.options.StartMode, kStartModeTrace);

    EXPECT_EQ(Parse({"-cabort"}).options.Command, ZorCommand::Abort);
    EXPECT_EQ(*Parse({"-n"}).options.CreateOnlySeconds, 10);
    EXPECT_EQ(*Parse({"-n3"}).options.CreateOnlySeconds, 3);
    EXPECT_FALSE(Parse({"-E0"}).options.EventFullRunFlag);
    EXPECT_TRUE(Parse({"-h"}).options.Help);
    EXPECT_TRUE(Parse({"-?", "-Q0"}).options.Help);
}

TEST(Options, UnknownLetterIsNamedAndParsingGoesOn) {
    const Parsed p = Parse({"-x", "-Q0"});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.err.rfind("--> Command flag [x] invalid\n\nUsage:\n", 0), 0u) << p.err;
}

TEST(Options, ArgumentWithoutDashEndsTheParsing) {
    const Parsed p = Parse({"start", "-x"});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.err.rfind("--> Command flag must start with '-'\n\nUsage:\n", 0), 0u) << p.err;
}

TEST(Options, ApplyOverwritesOnlyWhatWasGiven) {
    System sys{};
    sys.QINNum = 1000;
    sys.TimeV = 3;
    sys.LogLevel = 1;
    const Parsed p = Parse({"-Q50", "-g", "-e3", "-E1"});
    ApplyZorOptions(p.options, &sys);
    EXPECT_EQ(sys.QINNum, 50);
    EXPECT_EQ(sys.TimeV, 3);
    EXPECT_EQ(sys.LogLevel, 1);
    EXPECT_EQ(sys.GateWay, 1);
    EXPECT_EQ(sys.DebugLevel, 3);
    EXPECT_EQ(sys.EventFullRunFlag, 1);
}

}  // namespace
