// Reading a file ahead of the loop: what is taken is the file's bytes at the
// asked offset, whatever the order of the asks, and a reader that ends or
// fails leaves nothing behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/sndq/read_ahead.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kPiece = 4096;
constexpr std::size_t kBlock = 1000;  // not a divisor of the piece: blocks span pieces

std::string Pattern(std::size_t n) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    return text;
}

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() /
                ("read_ahead_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        content_ = Pattern(50 * kPiece + 123);
        std::ofstream(path_, std::ios::binary) << content_;
        fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        fs::remove(path_);
    }

    // The bytes at `at` once the reader has them; fails after a long wait.
    std::string Await(FileReadAhead& ahead, std::int64_t at, std::size_t n) {
        std::string out(n, '\0');
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!ahead.Take(at, out)) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "never ready at " << at;
                return {};
            }
            std::this_thread::sleep_for(1ms);
        }
        return out;
    }

    std::string Expected(std::int64_t at, std::size_t n) const {
        return content_.substr(static_cast<std::size_t>(at), n);
    }

    fs::path path_;
    std::string content_;
    int fd_ = -1;
};

// The descriptors open on this file. Only these count: the sanitizers' runtime
// opens descriptors of its own (pipes) at moments of its choosing.
int OpenFdsOn(const fs::path& file) {
    int n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        if (fs::read_symlink(entry.path(), error) == file) ++n;
    return n;
}

TEST_F(ReadAheadTest, ServesTheBlocksInOrderAfterTheOwnersDescriptorIsClosed) {
    FileReadAhead ahead(fd_, static_cast<std::int64_t>(content_.size()), 0, kPiece);
    close(fd_);  // the reader keeps its own
    fd_ = -1;
    std::int64_t at = 0;
    for (; at + static_cast<std::int64_t>(kBlock) <= static_cast<std::int64_t>(content_.size()); at += kBlock)
        ASSERT_EQ(Await(ahead, at, kBlock), Expected(at, kBlock)) << at;
    // The last, short block.
    const std::size_t rest = content_.size() - static_cast<std::size_t>(at);
    EXPECT_EQ(Await(ahead, at, rest), Expected(at, rest));
    // Nothing past the end is ever ready.
    std::string past(kBlock, '\0');
    EXPECT_FALSE(ahead.Take(at, past));
}

TEST_F(ReadAheadTest, AJumpIsMissedOnceThenServedFromItsNewPlace) {
    FileReadAhead ahead(fd_, static_cast<std::int64_t>(content_.size()), 0, kPiece);
    for (std::int64_t at = 0; at < 20 * static_cast<std::int64_t>(kBlock); at += kBlock)
        ASSERT_EQ(Await(ahead, at, kBlock), Expected(at, kBlock));
    struct Jump {
        const char* what;
        std::int64_t to;
    };
    const Jump jumps[] = {{"back to an earlier block", 3 * kBlock},
                          {"back to the start", 0},
                          {"far ahead", 40 * kPiece + 17}};
    for (const Jump& jump : jumps) {
        std::string out(kBlock, '\0');
        // What the reader holds is elsewhere: the caller reads this block.
        EXPECT_FALSE(ahead.Take(jump.to, out)) << jump.what;
        for (std::int64_t at = jump.to + kBlock; at < jump.to + 6 * static_cast<std::int64_t>(kBlock); at += kBlock)
            EXPECT_EQ(Await(ahead, at, kBlock), Expected(at, kBlock)) << jump.what << " at " << at;
    }
}

TEST_F(ReadAheadTest, AFileCutShortIsNeverServedPastItsEnd) {
    // The file shrinks after it was measured: the reader fails where it
    // ends, and the bytes that are gone are never served.
    const auto size = static_cast<std::int64_t>(content_.size());
    const std::int64_t cut = 5 * kPiece;
    ASSERT_EQ(truncate(path_.c_str(), cut), 0);
    FileReadAhead ahead(fd_, size, 0, kPiece);
    for (std::int64_t at = 0; at + static_cast<std::int64_t>(kBlock) <= cut; at += kBlock)
        ASSERT_EQ(Await(ahead, at, kBlock), Expected(at, kBlock));
    std::this_thread::sleep_for(50ms);
    std::string out(kBlock, '\0');
    for (std::int64_t at = cut - cut % kBlock; at < size; at += kBlock) {
        out.resize(static_cast<std::size_t>(std::min<std::int64_t>(kBlock, size - at)));
        EXPECT_FALSE(ahead.Take(at, out)) << at;
    }
}

TEST_F(ReadAheadTest, EndingWhileReadsArePendingClosesItsDescriptor) {
    const fs::path file = fs::canonical(path_);  // as the descriptors' links name it
    const int before = OpenFdsOn(file);
    ASSERT_EQ(before, 1);  // the fixture's own
    for (int round = 0; round < 50; ++round) {
        // Large pieces keep the worker busy while the readers end.
        FileReadAhead first(fd_, static_cast<std::int64_t>(content_.size()), 0, 16 * kPiece);
        FileReadAhead second(fd_, static_cast<std::int64_t>(content_.size()), kPiece, kPiece);
        std::string out(kBlock, '\0');
        (void)second.Take(kPiece, out);
    }
    // A piece being read when its reader ended finishes first.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (OpenFdsOn(file) != before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(OpenFdsOn(file), before);
}

TEST_F(ReadAheadTest, ReadUpToStopsAtTheEndOfTheFileOrAnError) {
    std::string out(3 * kBlock, '\0');
    const auto near = static_cast<std::int64_t>(content_.size() - kBlock);
    EXPECT_EQ(ReadUpTo(fd_, out, near), static_cast<ssize_t>(kBlock));
    EXPECT_EQ(out.substr(0, kBlock), Expected(near, kBlock));
    EXPECT_EQ(ReadUpTo(-1, out, 0), 0);  // an error: nothing read
}

}  // namespace
