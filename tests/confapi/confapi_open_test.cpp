// Opening the configuration, closing it with and without saving, and the
// file swap through "_01" and "_bak".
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
    chmod(Conf().c_str(), 0644);
    Open();
    AddUpNode("UP2");
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_NE(ReadFile(Conf()).find("UpName = UP2"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(Conf().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds password hashes
    EXPECT_FALSE(Exists(Conf() + "_01"));
    EXPECT_FALSE(Exists(Conf() + "_bak"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_ + "/conf")) ++files;
    EXPECT_EQ(files, 1u);
    // A stale backup of an earlier failed save does not stop the next one.
    WriteFile(Conf() + "_bak", "stale");
    Open();
    AddUpNode("UP3");
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_FALSE(Exists(Conf() + "_bak"));
    Open();
    EXPECT_TRUE(HasUpNode("UP3"));
}

TEST_F(OpenClose, FailedWriteKeepsTheOldFile) {
    const std::string before = ReadFile(Conf());
    // "_01" cannot be replaced by a file.
    std::filesystem::create_directories(Conf() + "_01/busy");
    Open();
    AddUpNode("UP2");
    EXPECT_EQ(CONF(zor_closeconf)(1), kConfFailed);
    EXPECT_EQ(ReadFile(Conf()), before);
    // The configuration is closed all the same.
    ConfSys sys;
    EXPECT_EQ(CONF(zor_getsys)(&sys), kConfFailed);
}

TEST_F(OpenClose, FailedBackupKeepsTheOldFileAndTheNewOneUnderItsOwnName) {
    const std::string before = ReadFile(Conf());
    std::filesystem::create_directories(Conf() + "_bak/busy");
    Open();
    AddUpNode("UP2");
    EXPECT_EQ(CONF(zor_closeconf)(1), kConfFailed);
    EXPECT_EQ(ReadFile(Conf()), before);
    EXPECT_NE(ReadFile(Conf() + "_01").find("UpName = UP2"), std::string::npos);
}

}  // namespace
}  // namespace confapitest
