// Replacing a file as a whole: what it keeps of the file it replaces, what
// it refuses, and that a writer killed at any moment leaves the old content
// or the new one and nothing that the next replacement does not sweep.
#include "platform/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file, so a missing
// target shows up as a content mismatch.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that dies at the end of the statement, so the content is flushed and
// the file closed before the function returns.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class FileReplace : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's in place, which is why the pattern is a
        // mutable string and is kept as the directory's name afterwards.
        std::string pattern = (fs::temp_directory_path() / "zorreplace.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Counts names directly in the directory, dot files included, so a leftover temporary such as
    // .f.zortmp.* raises the count. A result of 1 means the target stands alone.
    std::size_t Entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
        return n;
    }

    std::string dir_;
};

TEST_F(FileReplace, NewFileGetsTheGivenModeAndNothingElseIsLeft) {
    const std::string path = dir_ + "/f";
    ASSERT_EQ(ReplaceFileContent(path.c_str(), "one", 0640), ReplaceResult::Ok);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(path), "one");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileReplace, KeepsOwnerGroupAndModeOfTheFileItReplaces) {
    const std::string path = dir_ + "/f";
    WriteFile(path, "old");
    // 0604 differs from the 0600 passed to the replacement below, so the check can tell a kept
    // mode from a given one.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    // Giving a file to another owner needs privilege, so the ids are set and compared only when
    // running as root; the mode is checked either way.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(ReplaceFileContent(path.c_str(), "new", 0600), ReplaceResult::Ok);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(ReadFile(path), "new");
}

TEST_F(FileReplace, WritesThroughSymbolicLinksToTheirTarget) {
    fs::create_directory(dir_ + "/real");
    WriteFile(dir_ + "/real/f", "old");
    fs::create_symlink("real/f", dir_ + "/hop");         // relative to its directory
    fs::create_symlink(dir_ + "/hop", dir_ + "/link");  // a chain of two
    ASSERT_EQ(ReplaceFileContent((dir_ + "/link").c_str(), "new", 0600), ReplaceResult::Ok);
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/hop"));
    EXPECT_EQ(ReadFile(dir_ + "/real/f"), "new");
    EXPECT_EQ(ReplacementTarget((dir_ + "/link").c_str()), dir_ + "/real/f");
}

TEST_F(FileReplace, RefusesWhatIsNotARegularFileOrALinkLoop) {
    fs::create_directory(dir_ + "/d");
    fs::create_symlink("/dev/null", dir_ + "/dev");
    // This link names itself, so following it never reaches a file.
    fs::create_symlink(dir_ + "/loop", dir_ + "/loop");
    for (const std::string& path : {dir_ + "/d", dir_ + "/dev", dir_ + "/loop"})
        EXPECT_EQ(ReplaceFileContent(path.c_str(), "x", 0600), ReplaceResult::CreateFailed) << path;
    EXPECT_TRUE(fs::is_directory(dir_ + "/d"));
}

TEST_F(FileReplace, FailedFillLeavesTheOldFileAndNoTemporary) {
    const std::string path = dir_ + "/f";
    WriteFile(path, "old");
    // The bytes reach the temporary first and only then does the fill report failure, so there is
    // a partly filled file to clean up.
    EXPECT_EQ(ReplaceFileWith(path.c_str(), 0600, [](int fd) { return WriteWhole(fd, "partial") && false; }),
              ReplaceResult::WriteFailed);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileReplace, SweepsStaleTemporariesButNotALiveWritersOne) {
    const std::string path = dir_ + "/f";
    WriteFile(dir_ + "/.f.zortmp.Stale1", "stale");
    WriteFile(dir_ + "/.f.zortmp.Live22", "busy");
    WriteFile(dir_ + "/.g.zortmp.Other3", "another file's");
    // A flock lock belongs to the open file description, not to the process. The descriptor held
    // here therefore conflicts with one the replacement opens itself, and plays a second live
    // writer without a fork.
    const int live = open((dir_ + "/.f.zortmp.Live22").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    ASSERT_EQ(ReplaceFileContent(path.c_str(), "new", 0600), ReplaceResult::Ok);
    EXPECT_FALSE(fs::exists(dir_ + "/.f.zortmp.Stale1"));
    EXPECT_TRUE(fs::exists(dir_ + "/.f.zortmp.Live22"));
    EXPECT_TRUE(fs::exists(dir_ + "/.g.zortmp.Other3"));
    close(live);
}

// A writer killed with SIGKILL at any moment: the file holds one whole
// version, and the next replacement leaves no temporary file behind.
TEST_F(FileReplace, KilledWritersNeverLeaveAPartFileOrLitter) {
    const std::string path = dir_ + "/f";
    // The versions differ in both letter and length (65536 and 98304 bytes), so a cut-off or mixed
    // file equals neither.
    const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
    ASSERT_EQ(ReplaceFileContent(path.c_str(), a, 0600), ReplaceResult::Ok);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the test framework. The
            // file starts as a, and i = 0 writes b, so the first replacement already changes the
            // content.
            for (int i = 0;; ++i) ReplaceFileContent(path.c_str(), i % 2 ? a : b, 0600);
        }
        // The delay grows from 200 µs in round 0 to 5543 µs in round 39, which moves the kill
        // across different points of the write.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 137 * round));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can no longer touch the file, and its descriptors and locks
        // are gone, so the read below sees a settled state.
        waitpid(child, &status, 0);
        const std::string now = ReadFile(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // Temporaries left by the killed writers may still lie here; this undisturbed replacement has
    // to remove them before the entries are counted.
    ASSERT_EQ(ReplaceFileContent(path.c_str(), a, 0600), ReplaceResult::Ok);
    EXPECT_EQ(Entries(), 1u);
}

}  // namespace
