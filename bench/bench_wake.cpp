// The wake floor: what a request costs a server that does nothing but wake
// its requester. It uses what the node uses: the event set of the node's
// processes, a requester's wait on its own member (as an application waits
// for its answer), the answers' wake-ups made together (as the kernel's pass
// makes them), and the kernel's wait for requests (a spin right after work,
// else a sleep on the request member). A kernel's CPU per request above this
// floor is the work it does for the request.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_runs.h"
#include "platform/named_event.h"
#include "public/ipc.h"

namespace bench {
namespace {

constexpr int kMaxClients = 64;
constexpr int kRequestMember = 0;  // a client's member is its index + 1

struct Shared {
    std::array<std::atomic<std::uint32_t>, kMaxClients> asked{};
    std::atomic<int> ready{0};  // 1: the server waits; -1: it failed
    std::atomic<int> stop{0};
};

// Answers every request it finds, each by its requester's wake-up, until
// told to stop; sleeps like the kernel between them.
[[noreturn]] void Serve(const std::string& base, int clients, Shared& shared) {
    platform::NamedEvent request;
    platform::EventWatch watch;
    if (T_Mutex_SetCount_6(clients + 1) != 0 || T_Mutex_Create_6(base.c_str()) != 0 ||
        platform::NamedEvent::OpenSetMember(base, kRequestMember, &request) != platform::IpcStatus::kOk ||
        platform::EventWatch::Start(request, &watch) != platform::IpcStatus::kOk) {
        shared.ready.store(-1);
        _exit(1);
    }
    shared.ready.store(1);
    std::vector<std::int32_t> answers;
    bool working = false;
    while (shared.stop.load() == 0) {
        answers.clear();
        for (int k = 0; k < clients; ++k)
            if (shared.asked[static_cast<std::size_t>(k)].exchange(0) != 0) answers.push_back(k + 1);
        if (!answers.empty() && T_Mutex_SemVMany_6(answers.data(), static_cast<int>(answers.size())) != 0) _exit(1);
        const bool came = working && watch.Spin();
        if (!came) working = watch.SleepFor(std::chrono::milliseconds(100));
    }
    // The set's last holder removes it: the watch and member first.
    watch = {};
    request.Close();
    T_Mutex_Close_6();
    _exit(0);
}

// The client's work between two requests: the CPU stays busy, as an
// application's does while it makes its next call.
void Work(long paceUs) {
    if (paceUs <= 0) return;
    const auto until = Clock::now() + std::chrono::microseconds(paceUs);
    while (Clock::now() < until) {
    }
}

bool Ask(int index, const RunLength& length, long paceUs, Shared& shared, const std::string& base, Latencies& mine,
         const StartLine& start) {
    if (T_Mutex_Open_6(base.c_str()) != 0) {
        std::fprintf(stderr, "zorbench: the wake floor's events cannot be opened\n");
        return false;
    }
    const int member = index + 1;
    mine.reserve(length.Expected());
    start();
    const auto started = Clock::now();
    bool ok = true;
    for (long n = 0; ok && length.More(n, started); ++n) {
        const auto begin = Clock::now();
        shared.asked[static_cast<std::size_t>(index)].store(1);
        ok = T_Mutex_SemV_6(kRequestMember) == 0 && T_Mutex_SemP_6(member, kEventWaitForever) == 0;
        mine.push_back(NanosSince(begin));
        Work(paceUs);
    }
    T_Mutex_Close_6();
    return ok;
}

}  // namespace

bool RunWakeFloor(int clients, const RunLength& length, long paceUs, Latencies& all, RunTime* time,
                  std::int64_t& serverCpuNanos) {
    if (clients < 1 || clients > kMaxClients) return false;
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    auto* shared = new (memory) Shared;
    const std::string base = "zorbench-wake-" + std::to_string(getpid());
    std::fflush(nullptr);
    const pid_t server = fork();
    if (server == 0) Serve(base, clients, *shared);
    bool ok = server > 0;
    // A server that cannot start says so; one that died unsaid is seen too.
    for (int tries = 0; ok && shared->ready.load() == 0; ++tries) {
        siginfo_t info{};
        ok = tries < 10000 && waitid(P_PID, static_cast<id_t>(server), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ok = ok && shared->ready.load() == 1;
    std::int64_t cpuAtStart = -1;
    RunTime timed{[&] { cpuAtStart = ProcessCpuNanos(server); }};
    ok = ok && RunChildren(
                   clients,
                   [&](int index, Latencies& mine, const StartLine& start) {
                       return Ask(index, length, paceUs, *shared, base, mine, start);
                   },
                   all, &timed);
    const std::int64_t cpuAtEnd = ok ? ProcessCpuNanos(server) : -1;
    serverCpuNanos = cpuAtStart >= 0 && cpuAtEnd >= 0 ? cpuAtEnd - cpuAtStart : -1;
    if (time != nullptr) time->nanos = timed.nanos;
    shared->stop.store(1);
    if (server > 0) {
        int status = 0;
        ok = waitpid(server, &status, 0) == server && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    munmap(memory, sizeof(Shared));
    return ok && serverCpuNanos >= 0;
}

}  // namespace bench
