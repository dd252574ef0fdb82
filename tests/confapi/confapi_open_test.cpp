// Opening the configuration, closing it with and without saving, and the
// file swap through "_01" and "_bak".
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "confapi_fixture.h"

namespace confapitest {
namespace {

using OpenClose = ConfApiTest;

// One change that the file shows when saved.
void AddUpNode(const char* name) {
    ConfUpNode up;
    ASSERT_EQ(CONF(zor_initupnode)(&up, name), kConfOk);
    ASSERT_EQ(CONF(zor_addupnode)(&up), kConfOk);
}

bool HasUpNode(const char* name) {
    ConfUpNode up{};
    std::strcpy(up.UpName, name);
    return CONF(zor_getupnode)(&up) == kConfOk;
}

TEST_F(OpenClose, ClosingWithoutChangesLeavesTheFileByteIdentical) {
    const std::string before = ReadFile(Conf());
    Open();
    ConfSys sys;
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    EXPECT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_EQ(ReadFile(Conf()), before);
    Open();
    EXPECT_EQ(CONF(zor_closeconf)(0), kConfOk);
    EXPECT_EQ(ReadFile(Conf()), before);
}

TEST_F(OpenClose, ClosingWithoutSaveDiscardsChanges) {
    const std::string before = ReadFile(Conf());
    Open();
    AddUpNode("UP2");
    EXPECT_EQ(CONF(zor_closeconf)(0), kConfOk);
    EXPECT_EQ(ReadFile(Conf()), before);
    Open();
    EXPECT_FALSE(HasUpNode("UP2"));
}

TEST_F(OpenClose, SecondOpenFailsAndKeepsTheOpenConfiguration) {
    Open();
    AddUpNode("UP2");
    EXPECT_EQ(CONF(zor_openconf)(), kConfNotFound);
    EXPECT_TRUE(HasUpNode("UP2"));
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_NE(ReadFile(Conf()).find("UpName = UP2"), std::string::npos);
}

TEST_F(OpenClose, OpenFailures) {
    std::filesystem::remove(Conf());
    EXPECT_EQ(CONF(zor_openconf)(), kConfFailed);  // no file

    WriteFile(Conf(), FixtureText() + "[Topic]\n");
    EXPECT_EQ(CONF(zor_openconf)(), kConfNotFound);  // a section twice
    WriteFile(Conf(), FixtureText() + "Bogus = 1\n");
    EXPECT_EQ(CONF(zor_openconf)(), kConfNotFound);  // an unknown key
    EXPECT_NE(Log().find("field key unknow"), std::string::npos);

    WriteFile(Conf(), FixtureText());
    unsetenv("ZORMSGDIR");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CONF(zor_openconf)(), kConfFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Envirments are invalid!!!\n");

    // A failed open leaves the library closed, ready for the next one.
    setenv("ZORMSGDIR", (root_ + "/msg").c_str(), 1);
    Open();
}

TEST_F(OpenClose, SavedFileReplacesTheOldOneAndNothingIsLeftBehind) {
    chmod(Conf().c_str(), 0640);
    Open();
    AddUpNode("UP2");
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_NE(ReadFile(Conf()).find("UpName = UP2"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(Conf().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the administrator's mode stays
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_ + "/conf")) ++files;
    EXPECT_EQ(files, 1u);
    // A temporary file that an interrupted save left behind is removed by
    // the next save.
    WriteFile(root_ + "/conf/.KeshUser.Conf.zortmp.AbC123", "stale");
    Open();
    AddUpNode("UP3");
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_FALSE(Exists(root_ + "/conf/.KeshUser.Conf.zortmp.AbC123"));
    Open();
    EXPECT_TRUE(HasUpNode("UP3"));
}

TEST_F(OpenClose, FailedWriteKeepsTheOldFile) {
    const std::string before = ReadFile(Conf());
    Open();
    AddUpNode("UP2");
    {
        // Writes beyond a few bytes fail as on a full disk.
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 64;
        auto previous = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_EQ(CONF(zor_closeconf)(1), kConfFailed);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(ReadFile(Conf()), before);
    // The configuration is closed all the same.
    ConfSys sys;
    EXPECT_EQ(CONF(zor_getsys)(&sys), kConfFailed);
}

TEST_F(OpenClose, SaveKeepsOwnerModeAndSymbolicLink) {
    // The node's file lives elsewhere and belongs to the node's user; the
    // save runs as root (when the tests do).
    const std::string real = root_ + "/node.Conf";
    std::filesystem::rename(Conf(), real);
    std::filesystem::create_symlink(real, Conf());
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(real.c_str(), 4321, 4322), 0);
    }
    Open();
    AddUpNode("UP2");
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_TRUE(std::filesystem::is_symlink(Conf()));
    EXPECT_NE(ReadFile(real).find("UpName = UP2"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

}  // namespace
}  // namespace confapitest
