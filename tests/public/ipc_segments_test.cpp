// Named segments through zorpublic: the process's table of 10, existing and
// absent objects, read-only attach, and lifetime across processes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ipc_test_util.h"
#include "public/ipc.h"

namespace {

// Follows named memory segments from creation until their last holder is gone. Creating and
// opening return an address that ShmResultCode turns into 0 or an error code, so it has to be
// checked before the memory is touched. The same address is what closing takes, and closing frees
// one of the process's table slots. Forked children create or hold segments beside the test and
// signal through shared flags, which keeps the order of opening, killing and closing fixed.
constexpr const char* kKey = "c:\\node1";

// Copying the bytes lets the tests read an int from untyped memory without assuming its alignment
// or type.
int ReadWord(const void* at) {
    int value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteWord(void* at, int value) { std::memcpy(at, &value, sizeof value); }

class IpcSegments : public ::testing::Test {
protected:
    // The table belongs to the process, and one test needs all its slots, so nothing may be left
    // in it from an earlier test.
    void SetUp() override { ASSERT_EQ(T_IPCInit_6(), 0); }

    // Starts a child that creates segment id of kSize bytes, writes value
    // into its first word and stays until killed.
    pid_t StartCreator(char id, int value) {
        pid_t pid = ipctest::Spawn([=, this] {
            void* at = T_ShmCreat_6(kKey, id, kSize);
            if (ShmResultCode(at) != 0) return 1;
            WriteWord(at, value);
            // Raised after the word is written, so whoever sees the flag also finds the value in
            // place.
            flags_[0] = 1;
            ipctest::Park();
        });
        // A fatal ASSERT cannot be used here, since it returns without a value and this method
        // returns the pid.
        EXPECT_TRUE(flags_.AwaitAtLeast(0, 1));
        return pid;
    }

    static constexpr size_t kSize = 4096 * 3;
    ipctest::ScopedNamespace ns_;
    ipctest::SharedCounters flags_;
};

TEST_F(IpcSegments, CreateOnALiveSegmentGivesExistsAndUsesNoSlot) {
    pid_t creator = StartCreator('S', 1);
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(kKey, 'S', kSize)), kIpcExists);

    // All 10 slots are still free; the 11th segment is refused.
    void* segments[kMaxSegments];
    for (int i = 0; i < kMaxSegments; ++i) {
        // The ids run from 'a' to 'j' and so clash neither with the child's 'S' nor with the 'z'
        // tried below.
        segments[i] = T_ShmCreat_6(kKey, 'a' + i, 64);
        ASSERT_EQ(ShmResultCode(segments[i]), 0) << i;
    }
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(kKey, 'z', 64)), kIpcTableFull);
    // 'S' is alive and could be opened, but the full table is reported first.
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite)), kIpcTableFull);
    for (void* at : segments) EXPECT_EQ(T_ShmClose_6(at), 0);

    // The refused calls left this process without a hold on 'S', so the segment goes with its
    // creator.
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite)), kIpcOpenFailed);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(IpcSegments, SegmentOpenInThisProcessIsNotOpenedOrCreatedAgain) {
    void* at = T_ShmCreat_6(kKey, 'D', kSize);
    ASSERT_EQ(ShmResultCode(at), 0);
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 'D', 0, kShmReadWrite)), kIpcExists);
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(kKey, 'D', kSize)), kIpcExists);
    // Another spelling of the same key is the same object.
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6("c:_node1", 'D', 0, kShmReadOnly)), kIpcExists);
    EXPECT_EQ(T_ShmClose_6(at), 0);
    // The first close removed the address from the table, so it is no longer accepted as a handle.
    EXPECT_EQ(T_ShmClose_6(at), kIpcBadArg);
    EXPECT_EQ(T_ShmClose_6(nullptr), kIpcBadArg);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(IpcSegments, SegmentVanishesOnceEveryHolderExitedOrWasKilled) {
    pid_t creator = StartCreator('S', 42);
    pid_t holder = ipctest::Spawn([this] {
        void* at = T_ShmOpen_6(kKey, 'S', 0, kShmReadOnly);
        if (ShmResultCode(at) != 0 || ReadWord(at) != 42) return 1;
        flags_[1] = 1;
        while (flags_[2].load() == 0) usleep(1000);
        return T_ShmClose_6(at) == 0 ? 0 : 2;
    });
    // The creator may be killed once the holder has opened the segment; any sooner, it could
    // vanish before the holder gets to it.
    ASSERT_TRUE(flags_.AwaitAtLeast(1, 1));
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
    // The holder keeps it alive.
    void* at = T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite);
    ASSERT_EQ(ShmResultCode(at), 0);
    EXPECT_EQ(ReadWord(at), 42);
    // This handle must be closed as well, or the segment would outlive the holder and the checks
    // below would fail.
    EXPECT_EQ(T_ShmClose_6(at), 0);

    flags_[2] = 1;
    EXPECT_EQ(ipctest::Reap(holder), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite)), kIpcOpenFailed);
    at = T_ShmCreat_6(kKey, 'S', kSize);
    ASSERT_EQ(ShmResultCode(at), 0);
    // The new segment starts zeroed: the 42 went with the old one, although name and size are the
    // same.
    EXPECT_EQ(ReadWord(at), 0);
    EXPECT_EQ(T_ShmClose_6(at), 0);
}

TEST_F(IpcSegments, ReadOnlyAttachSeesTheDataAndAWriteFaults) {
    pid_t creator = StartCreator('M', 7);
    void* at = T_ShmOpen_6(kKey, 'M', 0, kShmReadOnly);
    ASSERT_EQ(ShmResultCode(at), 0);
    EXPECT_EQ(ReadWord(at), 7);
    // The write runs in a forked child, so the fault ends that child and not the test. The
    // predicate accepts any end but exit status 0, which would mean that the write went through.
    EXPECT_EXIT(
        {
            WriteWord(at, 8);
            _exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    EXPECT_EQ(ReadWord(at), 7);
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
    EXPECT_EQ(T_ShmClose_6(at), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

// Ids 31 and 127 lie just outside the printable ASCII characters. A size of 0 is not treated as a
// bad argument but fails later, as a creation that did not work.
TEST_F(IpcSegments, BadArgumentsAndAbsentSegments) {
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(kKey, 31, kSize)), kIpcBadArg);
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(kKey, 127, kSize)), kIpcBadArg);
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(nullptr, 'S', kSize)), kIpcBadArg);
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 200, 0, kShmReadWrite)), kIpcBadArg);
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(kKey, 'S', 0)), kIpcCreateFailed);
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite)), kIpcOpenFailed);
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 'S', 0, 0)), kIpcOpenFailed);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(IpcSegments, OverLongKeyIsRefusedNotCut) {
    // With the namespace prefix, the mapped name is longer than the name.
    const std::string longKey(250, 'k');
    // "Global\" and "-SHMS" add 12 characters, so 250 become 262, over the limit of 255.
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(longKey.c_str(), 'S', kSize)), kIpcBadArg);
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(longKey.c_str(), 'S', 0, kShmReadWrite)), kIpcBadArg);
    // Fits as a name; mapped into this test's namespace it does not.
    const std::string fitsUnmapped(243, 'k');
    EXPECT_EQ(ShmResultCode(T_ShmCreat_6(fitsUnmapped.c_str(), 'S', kSize)), kIpcBadArg);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

// The child's exit code tells which step failed.
TEST_F(IpcSegments, InitForgetsTheTableButKeepsWhatWasMapped) {
    // In a child: a forgotten segment stays held until its process ends.
    pid_t child = ipctest::Spawn([] {
        void* at = T_ShmCreat_6(kKey, 'S', kSize);
        if (ShmResultCode(at) != 0) return 1;
        if (T_IPCClear_6() != 0 || T_ShmDelete_6() != 0 || T_Mutex_Init_6() != 0) return 2;
        if (T_IPCInit_6() != 0) return 3;
        WriteWord(at, 5);  // still mapped
        // The table no longer knows the address, so the segment cannot be closed through it,
        // though the memory is still usable.
        if (T_ShmClose_6(at) != kIpcBadArg) return 4;
        // With the table forgotten, the name does not count as open here, and a second handle to
        // the same segment is given instead of kIpcExists.
        void* again = T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite);
        if (ShmResultCode(again) != 0) return 5;
        if (ReadWord(again) != 5) return 6;
        if (T_ShmClose_6(again) != 0) return 7;
        // Still held by the forgotten handle.
        again = T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite);
        return ShmResultCode(again) == 0 && ReadWord(again) == 5 ? 0 : 8;
    });
    EXPECT_EQ(ipctest::Reap(child), 0);
    // The child's end released the forgotten handle too, and with it the segment.
    EXPECT_EQ(ShmResultCode(T_ShmOpen_6(kKey, 'S', 0, kShmReadWrite)), kIpcOpenFailed);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
