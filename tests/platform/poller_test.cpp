// Waits and sockets when the system fails them: every poll, ready set,
// socket and accept goes through the OS seam, so a test can fail each one and
// see what its caller is told.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/descriptor.h"
#include "platform/os_calls.h"
#include "platform/poller.h"
#include "platform/process_handle.h"
#include "platform/tcp_stream.h"
#include "platform/unix_datagram.h"

namespace {

using namespace std::chrono_literals;

// Fails the chosen calls with the chosen errno; the rest is the real system.
class SeamFaults : public platform::Os {
public:
    // Zero lets the matching call through to the real system. Each override reads its field on
    // every call, so a test can switch a fault on and off while the object stays installed.
    int pollErrno = 0;
    int epollCreateErrno = 0;
    int epollWaitErrno = 0;
    int socketErrno = 0;
    int acceptErrno = 0;

    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return pollErrno != 0 ? Fail(pollErrno) : Os::Poll(fds, count, timeoutMs);
    }
    int EpollCreate() override { return epollCreateErrno != 0 ? Fail(epollCreateErrno) : Os::EpollCreate(); }
    int EpollWait(int set, epoll_event* events, int max, int timeoutMs) override {
        return epollWaitErrno != 0 ? Fail(epollWaitErrno) : Os::EpollWait(set, events, max, timeoutMs);
    }
    int Socket(int domain, int type, int protocol) override {
        return socketErrno != 0 ? Fail(socketErrno) : Os::Socket(domain, type, protocol);
    }
    int Accept(int listenFd, sockaddr* peer, socklen_t* size, int flags) override {
        return acceptErrno != 0 ? Fail(acceptErrno) : Os::Accept(listenFd, peer, size, flags);
    }

private:
    // Gives a failure the form a real call has, -1 with the cause in errno, so callers can't tell
    // it from the system's own.
    static int Fail(int e) {
        errno = e;
        return -1;
    }
};

// A child that waits to be killed.
pid_t Sleeper() {
    const pid_t child = fork();
    // The child must not return from here, or a second copy of the test program would carry on
    // with the tests.
    if (child == 0) {
        pause();
        _exit(0);
    }
    // When fork failed this is -1. Callers must rule that out before they signal it, since
    // kill(-1, SIGKILL) reaches every process the user may signal.
    return child;
}

TEST(PollerSeam, AFailedLookNeverTakesARunningProcessForEnded) {
    const pid_t child = Sleeper();
    ASSERT_GT(child, 0);
    platform::ProcessHandle handle = platform::ProcessHandle::Open(child);
    ASSERT_TRUE(handle.valid());
    SeamFaults faults;
    {
        const platform::ScopedOs installed(faults);
        for (const int err : {ENOMEM, EINVAL}) {
            faults.pollErrno = err;
            // Ended() has only a bool to answer with, so a poll that failed must count as "not
            // ended"; the direct Poll below shows the same fault with its errno.
            EXPECT_FALSE(handle.Ended()) << err;
            pollfd watch{handle.fd(), POLLIN, 0};
            EXPECT_EQ(platform::Poll({&watch, 1}, 0), -1);
            EXPECT_EQ(errno, err);
        }
        kill(child, SIGKILL);
        // Waiting here makes sure the child is gone before the next look, so the false that
        // follows comes from the failing poll and not from a child still dying.
        waitpid(child, nullptr, 0);
        EXPECT_FALSE(handle.Ended()) << "still failing: still nothing told";
        faults.pollErrno = 0;
        EXPECT_TRUE(handle.Ended());
    }
}

TEST(PollerSeam, AReadySetReportsTheKeyOfAnEndedMemberOrItsFailure) {
    SeamFaults faults;
    const platform::ScopedOs installed(faults);
    faults.epollCreateErrno = EMFILE;
    EXPECT_FALSE(platform::ReadySet::Open().valid());
    EXPECT_EQ(errno, EMFILE);
    faults.epollCreateErrno = 0;

    platform::ReadySet set = platform::ReadySet::Open();
    ASSERT_TRUE(set.valid());
    const pid_t child = Sleeper();
    ASSERT_GT(child, 0);
    platform::ProcessHandle handle = platform::ProcessHandle::Open(child);
    ASSERT_TRUE(set.Add(handle.fd(), 42));
    // Room for four keys with one member, so the counts below come from the set and not from the
    // size of the array.
    std::array<std::uint32_t, 4> keys{};
    EXPECT_EQ(set.Ready(keys), 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    pollfd watch{set.fd(), POLLIN, 0};
    ASSERT_EQ(platform::Poll({&watch, 1}, 10000), 1) << "the set's own descriptor turns readable";
    // The interrupted wait is told as -1, not as an empty set. The ended member is still reported
    // by the next call, so the failure lost nothing.
    faults.epollWaitErrno = EINTR;
    EXPECT_EQ(set.Ready(keys), -1);
    faults.epollWaitErrno = 0;
    ASSERT_EQ(set.Ready(keys), 1);
    EXPECT_EQ(keys[0], 42u);
    // The process is still ended, so only the removal explains the count of 0.
    set.Remove(handle.fd());
    EXPECT_EQ(set.Ready(keys), 0);
}

TEST(PollerSeam, SocketsThatCannotBeMadeOrAcceptedAreReportedWithTheirCause) {
    platform::TcpSocket listener = platform::ListenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.open());
    const int port = platform::LocalPort(listener);
    // The listener and client are made before the faults go in. The system completes the
    // connection without an accept, so it sits in the listener's queue through the whole loop.
    platform::TcpSocket client = platform::ConnectTcp("127.0.0.1", port, 5s);
    ASSERT_TRUE(client.open());
    SeamFaults faults;
    const platform::ScopedOs installed(faults);
    for (const int err : {EMFILE, ENFILE, ENOBUFS}) {
        faults.socketErrno = err;
        EXPECT_FALSE(platform::ListenTcp("127.0.0.1", 0).open());
        EXPECT_EQ(errno, err);
        EXPECT_FALSE(platform::ConnectTcp("127.0.0.1", port, 1s).open());
        EXPECT_EQ(errno, err);
        // One fault at a time: with socket creation working again, the failure below can only come
        // from accept.
        faults.socketErrno = 0;
        faults.acceptErrno = err;
        std::string peer;
        EXPECT_FALSE(platform::AcceptTcp(listener, &peer).open());
        EXPECT_EQ(errno, err);
        faults.acceptErrno = 0;
    }
    std::string peer;
    EXPECT_TRUE(platform::AcceptTcp(listener, &peer).open()) << "the connection waited in the queue";
}

// A datagram socket bound at a name, as a service manager's.
class BoundDatagram {
public:
    explicit BoundDatagram(const std::string& name) : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') address.sun_path[0] = '\0';
        // The length covers the name and no closing zero, because in an abstract name each byte
        // counts. "@zordgram.123" has 13 bytes, so on Linux the length is 2 + 13 = 15; one more
        // would bind another name.
        bound_ = bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }
    bool bound() const { return bound_; }
    std::string Received() const {
        char buffer[64];
        // A local datagram is already queued when its send returns, so there is no need to wait.
        // An empty string means that nothing was there or that the read failed.
        const ssize_t n = recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

private:
    Descriptor socket_;
    bool bound_ = false;
};

TEST(PollerSeam, ADatagramGoesWholeToAFileOrAbstractNameOrTheFailureIsTold) {
    const std::string file = "/tmp/zordgram." + std::to_string(getpid());
    const std::string abstract = "@zordgram." + std::to_string(getpid());
    for (const std::string& name : {file, abstract}) {
        SCOPED_TRACE(name);
        BoundDatagram manager(name);
        ASSERT_TRUE(manager.bound()) << std::strerror(errno);
        EXPECT_TRUE(platform::SendUnixDatagram(name, "READY=1"));
        EXPECT_EQ(manager.Received(), "READY=1");
        SeamFaults faults;
        // Declared after the faults it refers to, so it is destroyed before them at the end of
        // each turn, and the next name starts with working sockets.
        const platform::ScopedOs installed(faults);
        faults.socketErrno = EMFILE;
        EXPECT_FALSE(platform::SendUnixDatagram(name, "STOPPING=1"));
        EXPECT_EQ(errno, EMFILE);
        EXPECT_EQ(manager.Received(), "");
    }
    // Binding to a path leaves a file behind; the abstract name goes away with its socket.
    unlink(file.c_str());
    // An empty name, one that starts with neither '/' nor '@', and one of 201 bytes, more than a
    // socket address holds.
    for (const std::string& bad : {std::string(), std::string("relative"), "/" + std::string(200, 'x')}) {
        EXPECT_FALSE(platform::SendUnixDatagram(bad, "READY=1")) << bad;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_FALSE(platform::SendUnixDatagram("/tmp/zordgram.nobody-listens", "READY=1"));
}

}  // namespace
