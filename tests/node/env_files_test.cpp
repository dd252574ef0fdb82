/*
 * Checks the free-space figure and the removal of files by suffix against the real file system.
 * The space tests take what GetAvailableDiskSpace returns in KB and compare it, within a
 * tolerance, with a statvfs figure for a directory known to exist. The removal tests fill the
 * fixture's files directory with entries that differ in one respect each, call RmvFilesInDir once
 * and look at what is left.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nodeenv_fixture.h"
#include "node/diskfiles.h"
#include "node/log.h"

namespace {

using nodetest::Exists;
using nodetest::ReadFile;

uint64_t FreeKb(const std::string& path) {
    struct statvfs vfs{};
    EXPECT_EQ(statvfs(path.c_str(), &vfs), 0);
    // Blocks are counted in units of f_frsize, and the cast makes the product 64 bits wide: 1000
    // blocks of 4096 bytes give 4000 KB.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / 1024;
}

// Free space moves while other tests run; the figures need only agree
// roughly, and they do not when units or the file system are wrong.
void ExpectAbout(uint32_t measured, uint64_t expected) {
    ASSERT_NE(measured, kDiskSpaceFailed);
    // Five percent plus 256 MB, in KB: an expected 10485760 gives 524288 + 262144 = 786432.
    const uint64_t slack = expected / 20 + 256 * 1024;
    EXPECT_LE(measured, expected + slack);
    // Slack is added to the measured side because expected - slack is unsigned and would wrap on a
    // nearly full disk, where 100000 KB has a slack of 267144.
    EXPECT_GE(measured + slack, expected);
}

class DiskSpaceTest : public nodetest::NodeEnvTest {};

TEST_F(DiskSpaceTest, MeasuresTheFileSystemOfThePath) {
    ExpectAbout(GetAvailableDiskSpace(root_.c_str()), FreeKb(root_));
    // A path not made yet lies on its parent's file system.
    ExpectAbout(GetAvailableDiskSpace((root_ + "/msg/not/yet").c_str()), FreeKb(root_));
    ExpectAbout(GetAvailableDiskSpace("/dev/shm"), FreeKb("/dev/shm"));
}

TEST_F(DiskSpaceTest, RelativePathIsUnderTheCurrentDirectory) {
    SetDbgLevel(4);
    SetDbgMode(kDbgDisk);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    const uint32_t relative = GetAvailableDiskSpace("msg");
    const uint32_t empty = GetAvailableDiskSpace("");
    // The working directory belongs to the whole process, so it is put back before any result is
    // checked.
    std::filesystem::current_path(cwd);
    ExpectAbout(relative, FreeKb(root_));
    ExpectAbout(empty, FreeKb(root_));
    EXPECT_NE(ReadFile(Env().DbgLogFile).find("|GetAvailableDiskSpace: _getcwd [" + root_ + "]."),
              std::string::npos);
}

TEST_F(DiskSpaceTest, UnreadablePathFailsAndIsLogged) {
    // A name of 300 characters is over the usual limit of 255, so the lookup fails outright
    // instead of counting as a path not made yet.
    const std::string bad = root_ + "/" + std::string(300, 'n');
    EXPECT_EQ(GetAvailableDiskSpace(bad.c_str()), kDiskSpaceFailed);
    EXPECT_NE(ReadFile(Env().SysLogFile).find("|GetDiskFreeSpace error, RootPath=[" + bad + "]."), std::string::npos);
}

class RmvFilesTest : public nodetest::NodeEnvTest {
protected:
    std::string Make(const std::string& name) {
        const std::string path = root_ + "/files/" + name;
        // The temporary stream closes at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(path) << name;
        return path;
    }
};

TEST_F(RmvFilesTest, RemovesOnlyFilesEndingInTheSuffix) {
    const std::string dir = root_ + "/files";
    Make("a.zorb!");
    Make("b.zorb!");
    const std::string disk = Make("c.zord!");
    const std::string inner = Make("x.zorb!.keep");
    std::filesystem::create_directory(dir + "/d.zorb!");
    std::filesystem::create_directory(dir + "/sub");
    std::ofstream(dir + "/sub/e.zorb!") << "e";
    // A link is removed as a file; what it points to stays.
    const std::string target = root_ + "/msg/target";
    std::ofstream(target) << "t";
    std::filesystem::create_symlink(target, dir + "/link.zorb!");

    EXPECT_EQ(RmvFilesInDir(dir.c_str(), ".zorb!"), 0);
    EXPECT_FALSE(Exists(dir + "/a.zorb!"));
    EXPECT_FALSE(Exists(dir + "/b.zorb!"));
    // is_symlink looks at the link itself and does not follow it to the target.
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/link.zorb!"));
    EXPECT_TRUE(Exists(target));
    EXPECT_TRUE(Exists(disk));
    EXPECT_TRUE(Exists(inner));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/d.zorb!"));
    EXPECT_TRUE(Exists(dir + "/sub/e.zorb!"));
}

TEST_F(RmvFilesTest, DirectoryThatCannotBeReadFails) {
    EXPECT_EQ(RmvFilesInDir((root_ + "/absent").c_str(), ".zorb!"), -1);
    Make("plain");
    EXPECT_EQ(RmvFilesInDir((root_ + "/files/plain").c_str(), ""), -1);
    // Finding nothing to remove is a success, not a failure.
    EXPECT_EQ(RmvFilesInDir((root_ + "/files").c_str(), ".none"), 0);
    EXPECT_TRUE(Exists(root_ + "/files/plain"));
}

}  // namespace
