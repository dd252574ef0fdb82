/*
 * Runs one broker task: a thread that serves its own fixed table of connections and takes new ones
 * while it holds the listen permission. Each cycle checks for a stop, settles the permission,
 * polls the sockets, then continues replies, closes idle connections and retries pending calls, in
 * that order. Connections belong to a single task; the tasks share the listen control, the exit
 * flag, the thread id table and a count of closed connections. A task that fails tells all the
 * others to exit, so the broker ends as a whole.
 */
#include "clibroker/client_task.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "clibroker/client_conn.h"
#include "clibroker/clilog.h"
#include "clibroker/socket_comm.h"
#include "platform/accept_pause.h"
#include "platform/poller.h"
#include "platform/tcp_socket.h"

namespace clibroker {
namespace {

// Bounds one poll or sleep, and with it how long an idle task takes to notice a stop or to retry a
// pending call.
constexpr int kCycleWaitMs = 10;
constexpr std::size_t kMaxPollSockets = 2048;

// Connections closed by any task: descriptors given back to the process,
// which end every task's accept pause.
std::atomic<unsigned> g_closedConnections{0};

void TaskFailure(int code, const char* text) {
    CliErrHere(code);
    CliErrLog("%s", text);
    // Printed as well as logged, because one of the failures reported here is that the task's log
    // could not be opened.
    std::fprintf(stderr, "%s \n", text);
}

// One connection: its framing and request state, and its two buffers.
struct ConnectionPair {
    SocketComm comm;
    Client client;
    std::vector<std::uint8_t> buffers;
    bool used = false;
};

class Task {
public:
    Task(const TaskShared& shared, int id) : shared_(shared), id_(id) {}
    int Run();

private:
    bool Cycle();
    void Accept();
    void CloseConnection(ConnectionPair& pair);
    void CloseAll();
    template <class Step>
    void ForEachUsed(Step step) {
        for (ConnectionPair& pair : pairs_)
            if (pair.used) step(pair);
    }

    const TaskShared& shared_;
    const int id_;
    std::vector<ConnectionPair> pairs_;
    int connections_ = 0;
    platform::AcceptPause acceptPause_;
    // The value of g_closedConnections this task last acted on.
    unsigned closedSeen_ = 0;
    std::vector<pollfd> polled_;
    // Runs parallel to polled_: the same index gives the connection of a socket, or null for the
    // listening socket.
    std::vector<ConnectionPair*> polledPairs_;
};

int Task::Run() {
    const auto threadId = static_cast<pid_t>(gettid());
    // Other threads may read this entry, hence the atomic access to plain shared memory.
    std::atomic_ref(shared_.taskHandles[id_]).store(threadId);
    const bool started = CliLog_OpenTask(id_, threadId, shared_.debugLevel, shared_.debugMode, shared_.logSizeLimit) == 0;
    if (!started) TaskFailure(kCliErrTaskStart, "cannot initialize client task's log");
    // Sized once and not resized afterwards, since polledPairs_ and the spans given to comm point
    // into it.
    pairs_.resize(static_cast<std::size_t>(shared_.sessionsPerTask));
    const auto block = static_cast<std::size_t>(shared_.blockSize);
    for (ConnectionPair& pair : pairs_) pair.buffers.resize(2 * block + kPacketHeadSize);
    if (started) {
        CliErrHere(0);
        CliErrLog("=========KeshCliBroker Task[%d, %x] started=========", id_, static_cast<unsigned>(threadId));
    }
    while (started && Cycle()) {
    }
    CloseAll();
    // Reached without an exit request only when this task failed, so the request is made here on
    // behalf of all tasks.
    if (!shared_.exit->IsExit()) {
        TaskFailure(kCliErrTask, "tell all tasks of KeshCliBroker to exit");
        shared_.exit->Tell();
    }
    CliErrHere(0);
    CliErrLog("task[%x] of KeshCliBroker to exit", static_cast<unsigned>(threadId));
    CliLog_CloseTask();
    // Written last, after the connections and the log are closed, so -1 means that the task has
    // finished its work.
    std::atomic_ref(shared_.taskHandles[id_]).store(-1);
    return -1;
}

// One cycle; false when the task ends.
bool Task::Cycle() {
    CliLog_Refresh();
    if (shared_.exit->IsExit()) {
        if (CliDbgHere()) CliDbgLog(1, kCliDbgTask, "exit normally");
        return false;
    }
    // Tasks without the token poll for it every cycle rather than block, so
    // that a stop reaches every task within one cycle.
    ListenControl& listen = *shared_.listen;
    const int access = listen.HasListen(id_) ? listen.GiveListen(id_) : listen.AccessListen(id_, true);
    if (access < 0) {
        TaskFailure(kCliErrListenAccess, "failed to access listen");
        return false;
    }
    // Only a difference matters, not its size: several closes since the last cycle end the pause
    // once, and wrap-around of the counter does no harm.
    if (const unsigned closed = g_closedConnections.load(std::memory_order_relaxed); closed != closedSeen_) {
        closedSeen_ = closed;
        acceptPause_.Released();
    }
    if (const auto ended = acceptPause_.Ended()) {
        CliErrHere(kCliErrAccept);
        CliErrLog("csock_accept failed %ld times in %lld s; accepting again", ended->count,
                  platform::IncidentSeconds(*ended));
    }
    polled_.clear();
    polledPairs_.clear();
    const bool listening = listen.HasListen(id_) && acceptPause_.Listening();
    if (listening) {
        polled_.push_back({shared_.listenSocket, POLLIN, 0});
        polledPairs_.push_back(nullptr);
    }
    ForEachUsed([this](ConnectionPair& pair) {
        if (polled_.size() >= kMaxPollSockets) return;
        // Write readiness is asked for only while bytes are waiting; an idle socket is nearly
        // always writable and would make every poll return at once.
        const short events = static_cast<short>(POLLIN | (pair.comm.SendIsPending() ? POLLOUT : 0));
        polled_.push_back({pair.comm.socket(), events, 0});
        polledPairs_.push_back(&pair);
    });
    if (polled_.empty()) {
        // With nothing to poll, the sleep keeps the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(kCycleWaitMs));
    } else {
        const int ready = platform::Poll(polled_, kCycleWaitMs);
        if (ready < 0) {
            // A signal only cuts the wait short, so the task starts a new cycle.
            if (errno == EINTR) return true;
            char text[64];
            std::snprintf(text, sizeof text, "select socket failed, sockerr=%d", errno);
            TaskFailure(kCliErrSelect, text);
            return false;
        }
        const bool acceptNow = listening && (polled_[0].revents & POLLIN) != 0;
        // Accepting comes before the loop that closes connections. It fills only unused pairs,
        // while the polled ones were all in use, so no pair takes on a new socket while its old
        // poll result is still to be handled.
        if (acceptNow) Accept();
        for (std::size_t i = listening ? 1 : 0; i < polled_.size(); ++i) {
            ConnectionPair& pair = *polledPairs_[i];
            const short revents = polled_[i].revents;
            // Hang-ups and errors also go through the receive path, which reports the close as a
            // failure.
            if (pair.used && (revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                ProcessReceiving(pair.comm, pair.client) < 0)
                CloseConnection(pair);
            // The pair is tested again because the step above may just have closed it.
            if (pair.used && pair.comm.SendIsPending() && (revents & POLLOUT) != 0 && pair.comm.SendPending() < 0)
                CloseConnection(pair);
        }
    }
    // Continues replies whose earlier bytes have all left comm; a reply with bytes still waiting
    // is left to POLLOUT.
    ForEachUsed([this](ConnectionPair& pair) {
        if (pair.client.status() == ClientStatus::kSending && !pair.comm.SendIsPending() && pair.client.Send(pair.comm) < 0)
            CloseConnection(pair);
    });
    const auto now = SocketComm::IdleClock::now();
    ForEachUsed([this, now](ConnectionPair& pair) {
        // An executing client is waiting for the broker, so its silence does not count as
        // idleness.
        if (pair.client.status() == ClientStatus::kExecuting || !pair.comm.IsDeadTimeout(now)) return;
        CliErrHere(kCliErrTask);
        CliErrLog("pSocketComm[%p]; socket=%d, is closed as dead time out", static_cast<void*>(&pair.comm), pair.comm.socket());
        CloseConnection(pair);
    });
    ForEachUsed([this](ConnectionPair& pair) {
        if (pair.client.status() != ClientStatus::kExecuting) return;
        const int executed = pair.client.Execute(pair.comm);
        if (executed == 0 && pair.client.status() == ClientStatus::kSending) {
            if (ComposeAndSend(pair.comm, pair.client) == 0) {
                // The time spent executing was not checked against the dead time; without this the
                // next cycle could close the connection for it while the reply is on its way.
                pair.comm.Touch();
                return;
            }
        } else if (executed >= 0) {
            return;
        }
        // Only a failed call or a failed send gets here; a call still pending has returned above.
        CliErrHere(kCliErrTask);
        CliErrLog("CloseConnection while client executing");
        CloseConnection(pair);
    });
    return true;
}

// Takes at most one connection per cycle. A refused peer or a full table closes the new socket
// before the listen control has counted it.
void Task::Accept() {
    sockaddr_in peer{};
    const int socket = platform::AcceptTcp(shared_.listenSocket, &peer);
    if (socket < 0) {
        const int err = errno;
        // Having no connection to take after all is normal for a shared listening socket and is
        // not a failure.
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
        // Paced or not, the failures of one incident are logged once.
        const platform::AcceptPause::Failure failure = acceptPause_.Failed(err);
        if (!failure.log) return;
        CliErrHere(kCliErrAccept);
        CliErrLog("csock_accept failed;socket error =%d%s; further failures are counted", err,
                  failure.shortage ? ", out of descriptors: not listening for a while" : "");
        return;
    }
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    if (!PeerAllowed(*shared_.setting, address)) {
        CliErrHere(kCliErrAccept);
        CliErrLog("task[%d]: a client from ip=%s is not allowed; closed", id_, address);
        platform::CloseSocket(socket);
        return;
    }
    ++connections_;
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgTask, "task[%d]:connection num is %d; a remote client connect in ip=%s port=%d, socket=%d", id_,
                  connections_, address, ntohs(peer.sin_port), socket);
    ConnectionPair* free = nullptr;
    for (ConnectionPair& pair : pairs_)
        if (!pair.used) {
            free = &pair;
            break;
        }
    if (free == nullptr) {
        CliErrHere(kCliErrNoPair);
        CliErrLog("cannot allocate memory for socket_client's pair");
        // Undoes the count raised above, since CloseConnection never runs for this socket.
        --connections_;
        platform::CloseSocket(socket);
        return;
    }
    const auto block = static_cast<std::size_t>(shared_.blockSize);
    const std::span<std::uint8_t> buffers(free->buffers);
    free->client.Init(id_);
    // The buffer is split in two: one block, then one block plus room for a packet head. With a
    // block of 8192 the second part starts at byte 8192.
    free->comm.Init(buffers.first(block), buffers.subspan(block), id_, shared_.deadTime);
    free->comm.Attach(socket);
    free->used = true;
    // Matched by the DelConn in CloseConnection, so each connection put to use is counted once and
    // released once.
    shared_.listen->AddConn(id_);
}

// Expects a pair in use. The client is closed before the socket so that a running call is
// cancelled first, and the shared count is raised last, once the descriptor has been given back.
void Task::CloseConnection(ConnectionPair& pair) {
    --connections_;
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgTask, "task[%d]: connection num is=%d: a client closed socket=%d", id_, connections_,
                  pair.comm.socket());
    shared_.listen->DelConn(id_);
    pair.client.Close();
    pair.comm.Close();
    pair.used = false;
    g_closedConnections.fetch_add(1, std::memory_order_relaxed);
}

// Closes receiving connections first, then sending, then executing ones; the last pass takes
// whatever is in no such state.
void Task::CloseAll() {
    for (ClientStatus status : {ClientStatus::kReceiving, ClientStatus::kSending, ClientStatus::kExecuting})
        ForEachUsed([this, status](ConnectionPair& pair) {
            if (pair.client.status() == status) CloseConnection(pair);
        });
    ForEachUsed([this](ConnectionPair& pair) { CloseConnection(pair); });
}

}  // namespace

// Runs on the calling thread until the task ends. The task keeps a reference to shared, which must
// outlive the call.
int ClientTask(const TaskShared& shared, int taskId) {
    Task task(shared, taskId);
    return task.Run();
}

}  // namespace clibroker
