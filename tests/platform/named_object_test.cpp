// Lifetime of named objects, shown on segments: an object lives while any
// process holds it, vanishes with the last holder (also a killed one), and
// stale objects of dead holders are swept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>

#include <cstring>

#include "ipc_test_util.h"
#include "platform/shared_memory.h"
#include "support/cannot_run_here.h"

namespace {

using platform::IpcStatus;
using platform::SharedMemory;
using platform::ShmAccess;

constexpr const char* kName = "Global\\c:_node1-SHMS";
// Not a multiple of a 4096-byte page, so a size rounded up to whole pages (12288) would fail the
// size checks.
constexpr size_t kSize = 10000;

// The offset is in bytes and is not checked: at + sizeof(int) must stay within the segment.
// Copying with memcpy puts no alignment demand on the offset.
int ReadWord(const SharedMemory& shm, size_t at = 0) {
    int value;
    std::memcpy(&value, static_cast<const char*>(shm.data()) + at, sizeof value);
    return value;
}

// Needs a writable mapping; the read-only test below calls it on one that is not, to provoke the
// fault.
void WriteWord(SharedMemory& shm, int value, size_t at = 0) {
    std::memcpy(static_cast<char*>(shm.data()) + at, &value, sizeof value);
}

class NamedObjectLifetime : public ::testing::Test {
protected:
    ipctest::ScopedNamespace ns_;
};

TEST_F(NamedObjectLifetime, CreatedSegmentIsZeroFilledAndSharedWithOpeners) {
    SharedMemory created;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &created), IpcStatus::kOk);
    EXPECT_EQ(created.size(), kSize);
    // Bytes 9996 to 9999, the last word, so the zero fill is checked at the far end of the
    // segment.
    EXPECT_EQ(ReadWord(created, kSize - 4), 0);
    WriteWord(created, 1234, 8);

    SharedMemory opened;
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &opened), IpcStatus::kOk);
    EXPECT_EQ(opened.size(), kSize);
    // One process maps an object once, however many handles it has.
    EXPECT_EQ(opened.data(), created.data());
    EXPECT_EQ(ReadWord(opened, 8), 1234);
    // Offset 16 is clear of the word at 8, so each direction of sharing is shown by its own value.
    WriteWord(opened, 99, 16);
    EXPECT_EQ(ReadWord(created, 16), 99);
}

TEST_F(NamedObjectLifetime, LastCloseRemovesTheObject) {
    SharedMemory first, second;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &first), IpcStatus::kOk);
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadOnly, &second), IpcStatus::kOk);
    // The creator goes first, which shows that the object's life hangs on its holders and not on
    // who made it.
    first.Close();
    // The reader still holds it: it stays, with its data.
    SharedMemory third;
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &third), IpcStatus::kOk);
    // The third handle was opened before the second closes, so there is no moment without a holder
    // until the third closes too.
    second.Close();
    third.Close();
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &third), IpcStatus::kNotFound);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(NamedObjectLifetime, CreateOfALiveObjectIsRefused) {
    SharedMemory first, second;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &first), IpcStatus::kOk);
    EXPECT_EQ(SharedMemory::Create(kName, kSize, &second), IpcStatus::kExists);
    // A refused create must not hand out the live object through the output handle.
    EXPECT_FALSE(second.valid());
}

TEST_F(NamedObjectLifetime, BadArgumentsAndAbsentObjects) {
    SharedMemory shm;
    EXPECT_EQ(SharedMemory::Create(kName, 0, &shm), IpcStatus::kBadArgument);
    // The size is valid here, so the 256-character name alone is the reason for the refusal.
    EXPECT_EQ(SharedMemory::Create(std::string(256, 'x'), kSize, &shm), IpcStatus::kBadArgument);
    EXPECT_EQ(SharedMemory::Open("", ShmAccess::kReadWrite, &shm), IpcStatus::kBadArgument);
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &shm), IpcStatus::kNotFound);
    // None of the refused calls may leave a file behind, not even one made before the arguments
    // were found bad.
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(NamedObjectLifetime, ObjectOutlivesItsCreatorWhileAnotherProcessHoldsIt) {
    ipctest::SharedCounters flags;
    pid_t creator = ipctest::Spawn([&] {
        SharedMemory shm;
        if (SharedMemory::Create(kName, kSize, &shm) != IpcStatus::kOk) return 1;
        WriteWord(shm, 42);
        flags[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    pid_t holder = ipctest::Spawn([&] {
        SharedMemory shm;
        if (SharedMemory::Open(kName, ShmAccess::kReadOnly, &shm) != IpcStatus::kOk) return 1;
        flags[1] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(1, 1));
    // From here the second child is the only holder, so the open below succeeds only if the object
    // passed from its creator to that child.
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);

    SharedMemory mine;
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &mine), IpcStatus::kOk);
    EXPECT_EQ(ReadWord(mine), 42);
    EXPECT_EQ(ipctest::KillAndReap(holder), 128 + SIGKILL);
    // Still held by this process: the data stays.
    SharedMemory again;
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &again), IpcStatus::kOk);
    EXPECT_EQ(ReadWord(again), 42);
    // This process has two handles on the object; closing the first must not remove it, and
    // closing the second must.
    again.Close();
    mine.Close();
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &mine), IpcStatus::kNotFound);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(NamedObjectLifetime, ObjectOfKilledHoldersIsSweptAndCanBeCreatedAgain) {
    // Both passes begin with an empty namespace, since each ends by closing its object and
    // checking for leftovers.
    for (bool openFirst : {true, false}) {
        SCOPED_TRACE(openFirst ? "swept by open" : "swept by create");
        ipctest::SharedCounters flags;
        pid_t creator = ipctest::Spawn([&] {
            SharedMemory shm;
            if (SharedMemory::Create(kName, kSize, &shm) != IpcStatus::kOk) return 1;
            WriteWord(shm, 42);
            flags[0] = 1;
            ipctest::Park();
        });
        ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
        SharedMemory shm;
        // While the creator lives the name is taken, so the later successful create must be due to
        // its death.
        EXPECT_EQ(SharedMemory::Create(kName, kSize, &shm), IpcStatus::kExists);
        EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
        // Nobody holds it now: its file is stale.
        EXPECT_EQ(ns_.Leftovers().size(), 1u);
        // In the second pass this is skipped, so the create below meets the stale file itself and
        // has to replace it.
        if (openFirst) {
            EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &shm), IpcStatus::kNotFound);
            EXPECT_TRUE(ns_.Leftovers().empty());
        }
        ASSERT_EQ(SharedMemory::Create(kName, kSize, &shm), IpcStatus::kOk);
        // The dead creator wrote 42 at this offset, so a reused file would show 42 instead of 0.
        EXPECT_EQ(ReadWord(shm), 0) << "a new object, not the dead one's";
        shm.Close();
        EXPECT_TRUE(ns_.Leftovers().empty());
    }
}

TEST_F(NamedObjectLifetime, ObjectVanishesWhenItsHoldersExit) {
    ipctest::SharedCounters flags;
    pid_t creator = ipctest::Spawn([&] {
        SharedMemory shm;
        if (SharedMemory::Create(kName, kSize, &shm) != IpcStatus::kOk) return 1;
        flags[0] = 1;
        while (flags[1].load() == 0) usleep(1000);
        shm.Close();
        return 0;
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    // The child keeps the object until this flag is set, then closes it and exits by itself, in
    // contrast to the killed holders above.
    flags[1] = 1;
    // Reaping first makes sure the child's close is over before the leftovers are counted.
    EXPECT_EQ(ipctest::Reap(creator), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
    SharedMemory shm;
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &shm), IpcStatus::kNotFound);
}

TEST_F(NamedObjectLifetime, ForkedChildReleasingAnInheritedHandleLeavesTheObject) {
    SharedMemory shm;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &shm), IpcStatus::kOk);
    // The child closes a handle copied by fork, not one it opened. Taking itself for the last
    // holder would remove the object under the parent.
    pid_t child = ipctest::Spawn([&] {
        shm.Close();
        return 0;
    });
    EXPECT_EQ(ipctest::Reap(child), 0);
    SharedMemory again;
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &again), IpcStatus::kOk);
}

TEST_F(NamedObjectLifetime, WriteThroughAReadOnlyMappingFaults) {
    SharedMemory writer;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &writer), IpcStatus::kOk);
    WriteWord(writer, 7);
    SharedMemory reader;
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadOnly, &reader), IpcStatus::kOk);
    EXPECT_FALSE(reader.writable());
    EXPECT_EQ(ReadWord(reader), 7);
    // The write runs in a child process, as the fault would end the test program. _exit(0) is
    // reached only if the write went through, so the predicate accepts every end except a normal
    // exit with 0.
    EXPECT_EXIT(
        {
            WriteWord(reader, 8);
            _exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    EXPECT_EQ(ReadWord(writer), 7);
}

TEST_F(NamedObjectLifetime, NamespacesKeepEqualNamesApart) {
    SharedMemory mine;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &mine), IpcStatus::kOk);
    const std::string other = ns_.name() + "-other";
    // The handle in mine stays open across the change, so one process holds objects of both
    // namespaces under an equal name.
    setenv("ZORIPCNS", other.c_str(), 1);
    SharedMemory theirs;
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &theirs), IpcStatus::kNotFound);
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &theirs), IpcStatus::kOk);
    theirs.Close();
    // Back to the fixture's namespace before the remaining close and the check for leftovers.
    setenv("ZORIPCNS", ns_.name().c_str(), 1);
    mine.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(NamedObjectLifetime, FirstCreateOfAProcessSweepsEveryStaleObjectOfTheNamespace) {
    ipctest::SharedCounters flags;
    pid_t creator = ipctest::Spawn([&] {
        SharedMemory a, b;
        if (SharedMemory::Create("Global\\k-SIG0-1", 64, &a) != IpcStatus::kOk ||
            SharedMemory::Create("Global\\k-SIG0-2", 64, &b) != IpcStatus::kOk) {
            return 1;
        }
        flags[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
    // Outside the namespace's prefix, so not this namespace's: left alone.
    const std::string foreign = "/" + ns_.name() + "-foreign";
    // O_EXCL makes this fail if the name exists already, so the file is certainly the one made
    // here.
    int fd = shm_open(foreign.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // Three files exist, but only the two stale ones count: the foreign name lacks the namespace's
    // prefix.
    EXPECT_EQ(ns_.Leftovers().size(), 2u);

    SharedMemory shm;
    // kName differs from both stale names, so their disappearance comes from a sweep and not from
    // reuse of a name.
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &shm), IpcStatus::kOk);
    // Two stale objects gone and one new one made leaves 1; without the sweep it would be 3.
    EXPECT_EQ(ns_.Leftovers().size(), 1u);
    shm.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
    // Unlinking succeeds only if the file is still there, which proves the sweep passed it by. It
    // also cleans up, as nothing else here removes it.
    EXPECT_EQ(shm_unlink(foreign.c_str()), 0);
}

TEST_F(NamedObjectLifetime, SweepLeavesLiveObjects) {
    SharedMemory live;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &live), IpcStatus::kOk);
    ipctest::SharedCounters flags;
    pid_t creator = ipctest::Spawn([&] {
        SharedMemory shm;
        if (SharedMemory::Create("Global\\k-SHMD", 64, &shm) != IpcStatus::kOk) return 1;
        flags[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
    EXPECT_EQ(ns_.Leftovers().size(), 2u);
    // The live object was created before the stale one arose, so its create could not have swept
    // it; an explicit sweep is needed.
    platform::SweepStaleObjects();
    EXPECT_EQ(ns_.Leftovers().size(), 1u);
    SharedMemory opened;
    // The count alone does not tell which object survived; opening by name shows it is the live
    // one.
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadOnly, &opened), IpcStatus::kOk);
}


// Users who may not reach each other's objects share a namespace without
// meeting: each makes its own objects, and finds the other's refused, not
// absent and not replaceable.
TEST_F(NamedObjectLifetime, AnotherUserMakesItsOwnObjectsAndCannotReachOurs) {
    if (geteuid() != 0) return zortest::CannotRunHere("needs root to act as another user");
    SharedMemory ours;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &ours), IpcStatus::kOk);
    // A child takes on the other user, because root cannot be regained after setuid and the parent
    // still needs it.
    const pid_t other = ipctest::Spawn([] {
        constexpr uid_t kNobodyHere = 54321;
        // The order matters: groups and gid must change while the process is still root, so setuid
        // comes last. Keeping root's groups could leave access that this test expects to be
        // refused.
        if (setgroups(0, nullptr) != 0 || setgid(kNobodyHere) != 0 || setuid(kNobodyHere) != 0) return 10;
        SharedMemory theirs, reached;
        if (SharedMemory::Create("Global\\k-SHMX", kSize, &theirs) != IpcStatus::kOk) return 1;
        // errno is read straight after the call, before another call can change it. EACCES with
        // kFailed tells a refused object from an absent one, which would give kNotFound.
        if (SharedMemory::Open(kName, ShmAccess::kReadOnly, &reached) != IpcStatus::kFailed || errno != EACCES) {
            return 2;
        }
        // The answer is kFailed here too, not the kExists that a user with access gets for a live
        // name.
        if (SharedMemory::Create(kName, kSize, &reached) != IpcStatus::kFailed || errno != EACCES) return 3;
        return 0;
    });
    EXPECT_EQ(ipctest::Reap(other), 0);
    SharedMemory again;
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadOnly, &again), IpcStatus::kOk);
    again.Close();
    ours.Close();
    // This covers the other user's object as well, which had to vanish when the child's handle
    // went.
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
