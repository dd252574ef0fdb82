// One descriptor and one mapping per object and process: handles of one
// object in a process share them, and a process that let go of an object
// keeps its descriptor only as a hint, never as a hold on the object.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ipc_test_util.h"
#include "platform/shared_memory.h"

namespace {

using platform::IpcStatus;
using platform::SharedMemory;
using platform::ShmAccess;

constexpr const char* kName = "Global\\c:_node1-SHMD";
constexpr size_t kSize = 4096;

// Descriptors of this process open on shared-memory files (a created
// object's descriptor shows the unnamed file it was made as).
int DescriptorsOnObjects() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir)) {
        char target[512];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::strncmp(target, "/dev/shm/", 9) == 0) ++count;
    }
    closedir(dir);
    return count;
}

int FirstWord(const SharedMemory& shm) {
    int value;
    std::memcpy(&value, shm.data(), sizeof value);
    return value;
}

void SetFirstWord(SharedMemory& shm, int value) { std::memcpy(shm.data(), &value, sizeof value); }

// Counts from the test's start: objects kept by earlier tests of this
// process stay kept.
class ObjectRegistry : public ::testing::Test {
protected:
    int Descriptors() const { return DescriptorsOnObjects() - descriptorsBefore_; }
    std::size_t Kept() const { return platform::KeptObjectDescriptors() - keptBefore_; }

    ipctest::ScopedNamespace ns_;
    const int descriptorsBefore_ = DescriptorsOnObjects();
    const std::size_t keptBefore_ = platform::KeptObjectDescriptors();
};

TEST_F(ObjectRegistry, HandlesOfOneObjectShareOneDescriptorAndMapping) {
    SharedMemory created, first, second, reader;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &created), IpcStatus::kOk);
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &first), IpcStatus::kOk);
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &second), IpcStatus::kOk);
    EXPECT_EQ(first.data(), created.data());
    EXPECT_EQ(second.data(), created.data());
    EXPECT_EQ(Descriptors(), 1);
    // Read-only access keeps a mapping of its own: writes through it fault.
    ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadOnly, &reader), IpcStatus::kOk);
    EXPECT_NE(reader.data(), created.data());
    EXPECT_FALSE(reader.writable());
    EXPECT_EQ(Descriptors(), 2);
    // Let go while the read-write handles still hold the object: kept.
    reader.Close();
    EXPECT_EQ(Kept(), 1u);

    // The object lives while any handle of the process does.
    created.Close();
    first.Close();
    SetFirstWord(second, 77);
    EXPECT_EQ(ns_.Leftovers().size(), 1u);
    second.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
    // Only the read-only descriptor is left, kept; it holds nothing.
    EXPECT_EQ(Descriptors(), 1);
    EXPECT_EQ(Kept(), 1u);
    SharedMemory gone;
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadOnly, &gone), IpcStatus::kNotFound);
}

// Another process holds the object; this one opens and closes it again and
// again, as a client's login and logout do.
TEST_F(ObjectRegistry, AnObjectLetGoIsKeptWithoutHoldingIt) {
    ipctest::SharedCounters flags;
    const pid_t holder = ipctest::Spawn([&] {
        SharedMemory shm;
        if (SharedMemory::Create(kName, kSize, &shm) != IpcStatus::kOk) return 1;
        SetFirstWord(shm, 5);
        flags[0] = 1;
        while (flags[1].load() == 0) usleep(1000);
        shm.Close();
        return 0;
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    const void* mapped = nullptr;
    for (int round = 0; round < 3; ++round) {
        SharedMemory shm;
        ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &shm), IpcStatus::kOk);
        EXPECT_EQ(FirstWord(shm), 5);
        if (round > 0) {
            EXPECT_EQ(shm.data(), mapped) << "kept mapping taken back";
        }
        mapped = shm.data();
        shm.Close();
        EXPECT_EQ(Kept(), 1u);
    }
    // The kept descriptor holds no lock: the holder's close is the last.
    flags[1] = 1;
    ASSERT_EQ(ipctest::Reap(holder), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
    SharedMemory gone;
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &gone), IpcStatus::kNotFound);
    EXPECT_EQ(Kept(), 0u);
}

// What becomes of the object while this process keeps it without holding
// it: made anew under the same name, or left stale by a killed holder.
TEST_F(ObjectRegistry, AKeptObjectIsCheckedWhenTakenBack) {
    struct Case {
        const char* what;
        bool killed;     // the holder is killed, not replaced
    };
    for (const Case c : {Case{"made anew", false}, Case{"its holder killed", true}}) {
        SCOPED_TRACE(c.what);
        ipctest::SharedCounters flags;
        auto holderOf = [&](int value) {
            return ipctest::Spawn([&flags, value] {
                SharedMemory shm;
                if (SharedMemory::Create(kName, kSize, &shm) != IpcStatus::kOk) return 1;
                SetFirstWord(shm, value);
                flags[0] += 1;
                ipctest::Park();
            });
        };
        const pid_t first = holderOf(1);
        ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
        {
            SharedMemory shm;
            ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &shm), IpcStatus::kOk);
        }
        ASSERT_EQ(Kept(), 1u);
        ipctest::KillAndReap(first);
        pid_t second = -1;
        if (!c.killed) {
            platform::SweepStaleObjects();
            second = holderOf(2);
            ASSERT_TRUE(flags.AwaitAtLeast(0, 2));
        }
        SharedMemory again;
        if (c.killed) {
            // Nobody holds it: absent, and its name is gone.
            EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &again), IpcStatus::kNotFound);
            EXPECT_TRUE(ns_.Leftovers().empty());
            EXPECT_EQ(Descriptors(), 0);
        } else {
            ASSERT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &again), IpcStatus::kOk);
            EXPECT_EQ(FirstWord(again), 2);
            again.Close();
            ipctest::KillAndReap(second);
            platform::SweepStaleObjects();
        }
    }
}

TEST_F(ObjectRegistry, AChildOfAHolderOpensTheObjectAsItsOwn) {
    SharedMemory shm;
    ASSERT_EQ(SharedMemory::Create(kName, kSize, &shm), IpcStatus::kOk);
    SetFirstWord(shm, 9);
    const pid_t child = ipctest::Spawn([] {
        SharedMemory own;
        if (SharedMemory::Open(kName, ShmAccess::kReadWrite, &own) != IpcStatus::kOk) return 1;
        if (FirstWord(own) != 9) return 2;
        own.Close();
        return 0;
    });
    ASSERT_EQ(ipctest::Reap(child), 0);
    // The child's close was not the last: the parent still holds it.
    EXPECT_EQ(ns_.Leftovers().size(), 1u);
    shm.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
