#include "support/fault_proxy.h"

#include <poll.h>
#include <pthread.h>

#include <deque>
#include <list>
#include <memory>
#include <vector>

namespace faultrig {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(2);
constexpr auto kTrickleStep = std::chrono::milliseconds(1);
constexpr auto kConnectLimit = std::chrono::milliseconds(2000);

// Tests fork application children while the proxy runs. A child inherits
// only the forking thread, so a lock (the allocator's among them) that the
// proxy's thread held at the fork stays held in the child for ever. The
// proxy's thread works under this guard and lets it go only while it
// waits in poll; a fork takes the guard first, so it happens then.
std::mutex g_forkGuard;

void GuardForks() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork([] { g_forkGuard.lock(); }, [] { g_forkGuard.unlock(); }, [] { g_forkGuard.unlock(); });
    });
}

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t sent = 0;
};

}  // namespace

// One relayed connection: side 0 the connecting client, side 1 the target;
// pending[d] holds what was read from side d for the other side.
struct FaultProxy::Relay {
    platform::TcpSocket side[2];
    std::deque<Chunk> pending[2];
    Clock::time_point nextTrickle[2];
    bool closed = false;
};

FaultProxy::FaultProxy(int targetPort, unsigned seed) : targetPort_(targetPort), random_(seed) {
    listener_ = platform::ListenTcp("127.0.0.1", 0);
    if (!listener_.open()) return;
    port_ = platform::LocalPort(listener_);
    GuardForks();
    thread_ = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void FaultProxy::SetFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

void FaultProxy::Cut() { cut_ = true; }
void FaultProxy::Refuse(bool on) { refuse_ = on; }

Counts FaultProxy::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

void FaultProxy::Run() {
    std::list<Relay> relays;
    std::vector<char> buffer(64 * 1024);
    std::unique_lock working(g_forkGuard);
    while (!stop_) {
        if (cut_.exchange(false)) {
            std::lock_guard lock(mutex_);
            counts_.cuts += static_cast<long>(relays.size());
            relays.clear();
        }
        std::vector<pollfd> fds{{listener_.fd(), POLLIN, 0}};
        for (Relay& r : relays)
            for (const platform::TcpSocket& s : r.side) fds.push_back({s.fd(), POLLIN, 0});
        working.unlock();
        poll(fds.data(), fds.size(), static_cast<int>(kPollStep.count()));
        working.lock();

        const Clock::time_point now = Clock::now();
        std::size_t at = 1;
        for (Relay& r : relays) {
            for (int d = 0; d < 2; ++d, ++at) {
                if (r.closed || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const long n = platform::RecvSome(r.side[d], buffer);
                if (n < 0) {
                    r.closed = true;
                    continue;
                }
                if (n == 0) continue;
                std::lock_guard lock(mutex_);
                ++counts_.chunks;
                std::uniform_real_distribution<double> share(0.0, 1.0);
                const bool faulty = !faults_.repliesOnly || d == 1;
                if (faulty && share(random_) < faults_.dropRate) {
                    ++counts_.dropped;
                    continue;
                }
                Chunk chunk{now + (faulty ? faults_.delay : std::chrono::milliseconds{0}),
                            std::vector<char>(buffer.begin(), buffer.begin() + n)};
                const bool twice = faulty && share(random_) < faults_.duplicateRate;
                r.pending[d].push_back(chunk);
                if (twice) {
                    ++counts_.duplicated;
                    r.pending[d].push_back(std::move(chunk));
                }
            }
            const bool trickle = [&] {
                std::lock_guard lock(mutex_);
                return faults_.trickle;
            }();
            for (int d = 0; d < 2 && !r.closed; ++d) {
                std::deque<Chunk>& queue = r.pending[d];
                while (!queue.empty() && queue.front().due <= now) {
                    if (trickle && now < r.nextTrickle[d]) break;
                    Chunk& chunk = queue.front();
                    const std::size_t want = trickle ? 1 : chunk.bytes.size() - chunk.sent;
                    // Sent and counted under one hold: a reader that has the
                    // bytes finds them counted.
                    std::unique_lock counting(mutex_);
                    const long n = platform::SendSome(r.side[1 - d], std::span<const char>(chunk.bytes).subspan(chunk.sent, want));
                    if (n < 0) {
                        r.closed = true;
                        break;
                    }
                    if (n == 0) break;
                    ++counts_.sends;
                    counting.unlock();
                    chunk.sent += static_cast<std::size_t>(n);
                    if (chunk.sent == chunk.bytes.size()) queue.pop_front();
                    if (trickle) {
                        r.nextTrickle[d] = now + kTrickleStep;
                        break;
                    }
                }
            }
        }
        relays.remove_if([](const Relay& r) { return r.closed; });
        // After the relays, whose descriptors were the ones polled.
        if (fds[0].revents & POLLIN) {
            platform::TcpSocket client = platform::AcceptTcp(listener_, nullptr);
            if (client.open()) {
                platform::TcpSocket target =
                    refuse_ ? platform::TcpSocket{} : platform::ConnectTcp("127.0.0.1", targetPort_, kConnectLimit);
                std::lock_guard lock(mutex_);
                if (target.open()) {
                    Relay& r = relays.emplace_back();
                    r.side[0] = std::move(client);
                    r.side[1] = std::move(target);
                    ++counts_.accepted;
                } else {
                    ++counts_.refused;
                }
            }
        }
    }
}

}  // namespace faultrig
