// The sample application as a user runs it: its failures are reported as
// failures, with the API's error text in the terminal's encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e_node.h"
#include "zor/zor_test_util.h"

namespace {

using namespace e2e;

const std::string kSample = std::string(ZOR_BUILD_HOME) + "/bin/zorsample";

TEST_F(NodeTest, TheSampleReportsAFailedGetWithItsTextInTheLocalesEncoding) {
    setenv("LC_ALL", "C.UTF-8", 1);
    const zortest::RunResult run = zortest::RunProgram(node_.root(), kSample, {"-q", "LOCALQ", "-w", "3", "get"});
    unsetenv("LC_ALL");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.find("every byte as it was put"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("got 0 of 1 message(s) from LOCALQ before a failure"), std::string::npos) << run.out;
    // Error 41 in UTF-8: "队列中没有符合条件的消息".
    EXPECT_NE(run.err.find("zor_getmsg failed: error 41, \xe9\x98\x9f\xe5\x88\x97\xe4\xb8\xad"), std::string::npos)
        << run.err;
    StopNode();
}

}  // namespace
