// Named objects when the system fails them: full memory, no access, locks
// held by others, and processes killed at chosen points. The failures come
// from the layer's OS seam, or from real processes where one can stage them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "ipc_test_util.h"
#include "platform/named_mutex.h"
#include "platform/object_names.h"
#include "platform/os_calls.h"
#include "platform/shared_memory.h"

namespace {

using platform::FaultPoint;
using platform::IpcStatus;
using platform::SharedMemory;
using platform::ShmAccess;

constexpr const char* kName = "Global\\k-SHMS";
constexpr std::size_t kSize = 4096;

// Fails the chosen calls with the chosen errno; kills the process at the
// chosen point. Everything else is the real system.
class FaultyOs : public platform::Os {
public:
    int reserveErrno = 0;
    int openNewErrno = 0;       // creating the unnamed file of a new object
    int openNamedErrno = 0;     // opening an object by its name
    bool contend = false;       // every non-blocking lock is refused
    std::optional<FaultPoint> killAt;
    std::optional<FaultPoint> stopAt;

    int Open(const char* path, int flags, mode_t mode) override {
        const bool fresh = (flags & O_TMPFILE) == O_TMPFILE;
        if (const int e = fresh ? openNewErrno : openNamedErrno; e != 0) return Fail(e);
        return Os::Open(path, flags, mode);
    }
    int Flock(int fd, int operation) override {
        if (contend && (operation & LOCK_NB) != 0) return Fail(EWOULDBLOCK);
        return Os::Flock(fd, operation);
    }
    int Reserve(int fd, off_t size) override {
        return reserveErrno != 0 ? Fail(reserveErrno) : Os::Reserve(fd, size);
    }
    void Reached(FaultPoint point) override {
        if (killAt == point) raise(SIGKILL);
        if (stopAt == point) raise(SIGSTOP);
    }

private:
    static int Fail(int e) {
        errno = e;
        return -1;
    }
};

class OsFaults : public ::testing::Test {
public:
    ipctest::ScopedNamespace ns_;
};

struct FailureCase {
    const char* what;
    std::function<void(FaultyOs&)> arrange;
    bool open;  // the failing call is an open of a live object, else a create
    IpcStatus status;
    int error;
};

TEST_F(OsFaults, FailuresAreReportedWithTheirCauseAndLeaveNothing) {
    const FailureCase cases[] = {
        {"full /dev/shm", [](FaultyOs& os) { os.reserveErrno = ENOSPC; }, false, IpcStatus::kFailed, ENOSPC},
        {"no access to the directory", [](FaultyOs& os) { os.openNewErrno = EACCES; }, false, IpcStatus::kFailed,
         EACCES},
        {"no access to the object", [](FaultyOs& os) { os.openNamedErrno = EACCES; }, true, IpcStatus::kFailed, EACCES},
        {"lock held by another process", [](FaultyOs& os) { os.contend = true; }, true, IpcStatus::kBusy,
         EWOULDBLOCK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The live object is another process's: an open of an object that
        // this process holds already would not reach the system.
        ipctest::SharedCounters flags;
        pid_t holder = -1;
        if (c.open) {
            holder = ipctest::Spawn([&] {
                SharedMemory live;
                if (SharedMemory::Create(kName, kSize, &live) != IpcStatus::kOk) return 1;
                flags[0] = 1;
                while (flags[1].load() == 0) usleep(1000);
                return 0;
            });
            ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
        }
        FaultyOs os;
        c.arrange(os);
        SharedMemory shm;
        IpcStatus status;
        {
            platform::ScopedOs installed(os);
            errno = 0;
            status = c.open ? SharedMemory::Open(kName, ShmAccess::kReadWrite, &shm)
                            : SharedMemory::Create(kName, kSize, &shm);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
        }
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(shm.valid());
        EXPECT_EQ(ns_.Leftovers().size(), c.open ? 1u : 0u);
        if (c.open) {
            flags[1] = 1;
            EXPECT_EQ(ipctest::Reap(holder), 0);
        }
        EXPECT_TRUE(ns_.Leftovers().empty());
    }
}

TEST_F(OsFaults, MutexSetMemberThatCannotBeMadeFailsTheCreate) {
    FaultyOs os;
    os.reserveErrno = ENOSPC;
    platform::ScopedOs installed(os);
    platform::NamedMutex mutex;
    EXPECT_EQ(platform::NamedMutex::Create("Global\\k-SEMR-0000", &mutex), IpcStatus::kFailed);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

// A process killed at a point of create, close or lock: what the others see.
struct KillCase {
    const char* what;
    FaultPoint point;
    std::function<int()> victim;             // runs in the child until killed
    std::function<void(OsFaults&)> check;    // in the test, after the kill
};

TEST_F(OsFaults, ProcessKilledAtAChosenPointLeavesNothingBehindAndNobodyStuck) {
    auto create = [] {
        SharedMemory shm;
        SharedMemory::Create(kName, kSize, &shm);
        return 0;
    };
    auto createAndClose = [] {
        SharedMemory shm;
        if (SharedMemory::Create(kName, kSize, &shm) != IpcStatus::kOk) return 1;
        shm.Close();
        return 0;
    };
    auto nameIsFreeForANewObject = [](OsFaults& t) {
        SharedMemory opened;
        EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &opened), IpcStatus::kNotFound);
        SharedMemory made;
        EXPECT_EQ(SharedMemory::Create(kName, kSize, &made), IpcStatus::kOk);
        made.Close();
        EXPECT_EQ(t.ns_.Leftovers().size(), 1u);  // the mutex the test holds
    };
    const KillCase cases[] = {
        {"create, before the name is given", FaultPoint::kCreatePrepared, create,
         [](OsFaults& t) { EXPECT_EQ(t.ns_.Leftovers().size(), 1u); }},
        {"create, right after the name is given", FaultPoint::kCreatePublished, create, nameIsFreeForANewObject},
        {"last close, before the name is removed", FaultPoint::kCloseDeciding, createAndClose,
         nameIsFreeForANewObject},
        {"lock, right after taking it", FaultPoint::kMutexAcquired,
         [] {
             platform::NamedMutex mutex;
             if (platform::NamedMutex::Open("Global\\k-SEMR-0000", &mutex) != IpcStatus::kOk) return 1;
             mutex.Lock();
             return 0;
         },
         [](OsFaults&) {
             platform::NamedMutex mutex;
             ASSERT_EQ(platform::NamedMutex::Open("Global\\k-SEMR-0000", &mutex), IpcStatus::kOk);
             bool abandoned = false;
             EXPECT_EQ(mutex.Lock(&abandoned), IpcStatus::kOk);
             EXPECT_TRUE(abandoned);
             EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
         }},
    };
    platform::NamedMutex held;
    ASSERT_EQ(platform::NamedMutex::Create("Global\\k-SEMR-0000", &held), IpcStatus::kOk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ipctest::Spawn([&] {
            FaultyOs os;
            os.killAt = c.point;
            platform::ScopedOs installed(os);
            return c.victim();
        });
        EXPECT_EQ(ipctest::Reap(child), 128 + SIGKILL);
        c.check(*this);
    }
    held.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
}

// A process stopped while it holds an object's lock (a debugger, SIGSTOP,
// here while closing it as its last holder) holds up that object only, and
// only for a bounded time; every other object of the namespace goes on.
TEST_F(OsFaults, StoppedHolderOfAnObjectLockCostsABoundedWaitOnThatObjectOnly) {
    const pid_t closer = ipctest::Spawn([] {
        FaultyOs os;
        os.stopAt = FaultPoint::kCloseDeciding;
        platform::ScopedOs installed(os);
        SharedMemory shm;
        if (SharedMemory::Create(kName, kSize, &shm) != IpcStatus::kOk) return 1;
        shm.Close();
        return 0;
    });
    int status = 0;
    ASSERT_EQ(waitpid(closer, &status, WUNTRACED), closer);
    ASSERT_TRUE(WIFSTOPPED(status));

    SharedMemory other;
    EXPECT_EQ(SharedMemory::Create("Global\\k-SHMD", kSize, &other), IpcStatus::kOk);
    SharedMemory opened;
    errno = 0;
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &opened), IpcStatus::kBusy);
    EXPECT_EQ(errno, EWOULDBLOCK);

    EXPECT_EQ(ipctest::KillAndReap(closer), 128 + SIGKILL);
    EXPECT_EQ(SharedMemory::Open(kName, ShmAccess::kReadWrite, &opened), IpcStatus::kNotFound);
    other.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
