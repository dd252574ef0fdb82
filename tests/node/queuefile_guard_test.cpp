// Records rewritten in place across a kill that cuts their write between two
// pages (the platform's write fault cuts it and kills the writer, as Linux
// does), and across a write that fails for want of room.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "node/queuefile.h"
#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace record_file {

constexpr std::size_t kFileBytes = 3 * 4096;

class RecordFileTest : public ::testing::Test {
protected:
    std::string Path() const { return dir_.root() + "/records"; }
    void Fill() { zortest::WriteFile(Path(), std::string(kFileBytes, 'o')); }
    std::string Bytes() const { return zortest::ReadFile(Path()); }
    // The file with n bytes at offset written as 'n'.
    static std::string After(std::size_t offset, std::size_t n) {
        std::string bytes(kFileBytes, 'o');
        bytes.replace(offset, n, n, 'n');
        return bytes;
    }
    // A writer that opens the file for records and writes n 'n' bytes at
    // offset, under the faults of env; its exit code (128 + 9 when killed).
    int Writer(const char* env, const std::string& value, std::size_t offset, std::size_t n, bool guarded = true) {
        return nodefix::RunChild([&] {
            setenv(env, value.c_str(), 1);
            const int fd = guarded ? OpenRecordFile(Path().c_str()) : open(Path().c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::string record(n, 'n');
            const int wrote = WriteAt(fd, record.data(), n, static_cast<int64_t>(offset));
            if (std::string(env) == "ZOR_NO_ROOM") {
                EXPECT_EQ(wrote, -1);
                EXPECT_EQ(errno, ENOSPC);
            }
            CloseRecordFile(fd);
        });
    }
    // Finishes what a killed writer left, as a start (or an open) does; in a
    // child too, so that this process never reads the faults (a writer forked
    // later reads its own).
    int Finisher(bool atOpen = false) {
        return nodefix::RunChild([&] {
            if (!atOpen) {
                ASSERT_EQ(FinishCutRecordWrite(Path().c_str()), 0);
                return;
            }
            const int fd = OpenRecordFile(Path().c_str());
            ASSERT_GE(fd, 0);
            CloseRecordFile(fd);
        });
    }
    nodefix::NodeDir dir_;
};

struct Cut {
    const char* what;
    std::size_t offset, n;
};

// A descriptor record, a receive-history record, a history entry, a
// priority of a history record: each reaching across the first page's end.
const Cut kCuts[] = {{"descriptor", 9 * 432, 432}, {"history record", 6 * 600, 600},
                     {"history entry", 146 * 28, 28}, {"history priority", 4096 - 20, 48}};

TEST_F(RecordFileTest, AWriteCutBetweenTwoPagesIsFinishedWholeByTheNextStartOrOpen) {
    for (const Cut& cut : kCuts)
        for (const bool atOpen : {false, true}) {
            SCOPED_TRACE(std::string(cut.what) + (atOpen ? ", finished by an open" : ", finished by a start"));
            Fill();
            ASSERT_EQ(Writer("ZOR_CUT_WRITE", "records:1", cut.offset, cut.n), 128 + SIGKILL);
            // The fault cut the record where Linux would: its first page only.
            ASSERT_EQ(Bytes(), After(cut.offset, 4096 - cut.offset));
            ASSERT_EQ(Finisher(atOpen), 0);
            EXPECT_EQ(Bytes(), After(cut.offset, cut.n));
            // Done once: a later start changes nothing written since.
            zortest::WriteFile(Path(), std::string(kFileBytes, 'x'));
            ASSERT_EQ(Finisher(), 0);
            EXPECT_EQ(Bytes(), std::string(kFileBytes, 'x'));
        }
}

TEST_F(RecordFileTest, AWriteThatFindsNoRoomLeavesTheOldRecordAndNothingToFinish) {
    const std::string flag = dir_.root() + "/no-room";
    zortest::WriteFile(flag, "records\n");
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(cut.what);
        Fill();
        ASSERT_EQ(Writer("ZOR_NO_ROOM", flag, cut.offset, cut.n), 0);
        EXPECT_EQ(Bytes(), std::string(kFileBytes, 'o'));
        ASSERT_EQ(Finisher(), 0);
        EXPECT_EQ(Bytes(), std::string(kFileBytes, 'o'));
    }
}

TEST_F(RecordFileTest, ACutLeftForAFileSinceReplacedIsNotFinishedIntoTheNewOne) {
    Fill();
    ASSERT_EQ(Writer("ZOR_CUT_WRITE", "records:1", 9 * 432, 432), 128 + SIGKILL);
    const std::string fresh = Path() + ".new";
    zortest::WriteFile(fresh, std::string(kFileBytes, 'f'));
    ASSERT_EQ(rename(fresh.c_str(), Path().c_str()), 0);
    ASSERT_EQ(Finisher(), 0);
    EXPECT_EQ(Bytes(), std::string(kFileBytes, 'f'));
}

// Without the slot the same kill leaves the record half new: what the slot
// is for, and a check that the fault cuts at all.
TEST_F(RecordFileTest, AFileOpenedPlainKeepsTheCutRecord) {
    Fill();
    ASSERT_EQ(Writer("ZOR_CUT_WRITE", "records:1", 9 * 432, 432, false), 128 + SIGKILL);
    ASSERT_EQ(Finisher(), 0);
    EXPECT_EQ(Bytes(), After(9 * 432, 4096 - 9 * 432));
}

}  // namespace record_file
