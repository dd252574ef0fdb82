// The exit-library loader: the library and its three entry points from
// $ZORHOMEDIR/lib, and the failures when the library or an entry point is
// missing (never falling back on the current directory).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "node/env.h"
#include "node/exitlib.h"
#include "node/log.h"
#include "support/node_fixture.h"

namespace {

class ExitLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        emptyHome_ = dir_.root() + "/home";  // has no lib directory
    }
    void TearDown() override { FreeExitProc(&exit_); }

    bool Logged(const std::string& text) const { return dir_.SysLogText().find(text) != std::string::npos; }

    nodefix::NodeDir dir_;
    std::string emptyHome_;
    ExitProc exit_;
};

TEST_F(ExitLibTest, LoadsTheLibraryOfTheHomeDirectoryWithItsThreeEntryPoints) {
    setenv("ZORHOMEDIR", EXITLIB_HOME_FULL, 1);
    ASSERT_EQ(InitExitProc(&exit_), 1);
    ASSERT_NE(exit_.dll, nullptr);
    ASSERT_NE(exit_.MsgExitProc, nullptr);
    ASSERT_NE(exit_.DataExitProc, nullptr);
    ASSERT_NE(exit_.SecExitProc, nullptr);

    char out[16] = {};
    int outLen = sizeof out;
    int flag = 0;
    EXPECT_EQ(exit_.MsgExitProc(0, "QA", 0, "hello", 5, out, &outLen, &flag), 1);
    EXPECT_EQ(outLen, 5);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(std::memcmp(out, "hello", 5), 0);
    outLen = sizeof out;
    EXPECT_EQ(exit_.DataExitProc(1, "NODEB", "abc", 3, out, &outLen, &flag), 1);
    outLen = sizeof out;
    int status = 0;
    EXPECT_EQ(exit_.SecExitProc(0, "NODEB", "k", 1, out, &outLen, &status), 1);
    EXPECT_EQ(status, 1);

    // A record that holds the library is left as it is.
    void* dll = exit_.dll;
    EXPECT_EQ(InitExitProc(&exit_), 1);
    EXPECT_EQ(exit_.dll, dll);

    EXPECT_EQ(FreeExitProc(&exit_), 1);
    EXPECT_EQ(exit_.dll, nullptr);
    EXPECT_EQ(exit_.MsgExitProc, nullptr);
    EXPECT_EQ(exit_.DataExitProc, nullptr);
    EXPECT_EQ(exit_.SecExitProc, nullptr);
}

TEST_F(ExitLibTest, AMissingLibraryFailsLogged) {
    setenv("ZORHOMEDIR", emptyHome_.c_str(), 1);
    EXPECT_EQ(InitExitProc(&exit_), 0);
    EXPECT_EQ(exit_.dll, nullptr);
    EXPECT_EQ(LastCode(), 2000);
    EXPECT_TRUE(Logged("In InitExitProc: get dll error, dllname=libchannelexit.so"));
}

TEST_F(ExitLibTest, AMissingEntryPointFailsLoggedAndKeepsNothingLoaded) {
    setenv("ZORHOMEDIR", EXITLIB_HOME_PARTIAL, 1);
    EXPECT_EQ(InitExitProc(&exit_), 0);
    EXPECT_EQ(exit_.dll, nullptr);
    EXPECT_EQ(exit_.MsgExitProc, nullptr);
    EXPECT_TRUE(Logged("In InitExitProc: get proc error, procname=SecExitProc"));
}

TEST_F(ExitLibTest, TheCurrentDirectoryIsNotSearched) {
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string home = EXITLIB_HOME_FULL;
    // The library lies in the current directory; the home has none.
    std::filesystem::current_path(home + "/lib");
    setenv("ZORHOMEDIR", emptyHome_.c_str(), 1);
    const int fromCwd = InitExitProc(&exit_);
    // A relative home would name a directory under the current one.
    std::filesystem::current_path(home);
    setenv("ZORHOMEDIR", ".", 1);
    const int fromRelativeHome = InitExitProc(&exit_);
    std::filesystem::current_path(before);
    EXPECT_EQ(fromCwd, 0);
    EXPECT_EQ(fromRelativeHome, 0);
}

TEST_F(ExitLibTest, NoRecord) {
    EXPECT_EQ(InitExitProc(nullptr), 0);
    EXPECT_TRUE(Logged("In InitExitProc: exitProc=NULL"));
    EXPECT_EQ(FreeExitProc(nullptr), 0);
}

}  // namespace
