// Gets that select, and the states of a queue they are measured in: a queue
// filled ahead of them, and getters that wait for names nobody puts.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <vector>

#include "api/zorapi.h"
#include "bench_app.h"
#include "bench_runs.h"

namespace bench {
namespace {

bool Put(App& app, const std::string& queue, const std::string& name, std::vector<char>& body) {
    ZORMSG_INFO put = Attributes(queue, name, BUF_MSG, static_cast<long>(body.size()));
    if (zor_putmsg(&app.id(), &put, body.data(), 120) == 0) return true;
    std::fprintf(stderr, "zorbench: zor_putmsg failed: error %d\n", app.id().zorerrno);
    return false;
}

// What the idle getters share with the process that started them.
struct Shared {
    std::atomic<int> waiting{0};
    std::atomic<int> stop{0};
};

// One getter: a get by a name of its own, again each time its wait runs
// out, until it is told to stop. It logs out before it ends, so that its
// login is free at once for the next run.
bool WaitForNothing(const std::string& queue, int index, Shared& shared) {
    App app;
    if (!app.ok()) return false;
    shared.waiting.fetch_add(1);
    const std::string name = "zorbench-never-" + std::to_string(index);
    while (shared.stop.load() == 0) {
        ZORMSG_INFO get = Selection(queue, name);
        char* answer = nullptr;
        if (zor_getmsg(&app.id(), &get, &answer, 1) == 0) {
            std::fprintf(stderr, "zorbench: a waiting getter was served\n");
            return false;
        }
        if (app.id().zorerrno != ZORE_NOMSG) {
            std::fprintf(stderr, "zorbench: zor_getmsg failed: error %d\n", app.id().zorerrno);
            return false;
        }
    }
    return true;
}

}  // namespace

IdleGetters::~IdleGetters() { (void)Stop(); }

bool IdleGetters::Start(const std::string& queue, int count) {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    shared_ = new (memory) Shared;
    std::fflush(nullptr);
    for (int k = 0; k < count; ++k) {
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) _exit(WaitForNothing(queue, k, *static_cast<Shared*>(shared_)) ? 0 : 1);
        pids_.push_back(pid);
    }
    // Every getter logged in, and a moment for the last gets to reach the
    // kernel; one that died ends the wait.
    auto* shared = static_cast<Shared*>(shared_);
    for (int tries = 0; shared->waiting.load() < count; ++tries) {
        if (tries > 30000) return false;
        int status = 0;
        for (pid_t pid : pids_)
            if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

bool IdleGetters::Stop() {
    if (shared_ == nullptr) return true;
    static_cast<Shared*>(shared_)->stop.store(1);
    bool ok = true;
    for (pid_t pid : pids_) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    pids_.clear();
    munmap(shared_, sizeof(Shared));
    shared_ = nullptr;
    return ok;
}

bool FillQueue(const std::string& queue, const std::string& name, long count, long size) {
    App app;
    if (!app.ok()) return false;
    std::vector<char> body(static_cast<std::size_t>(size), 'x');
    for (long n = 0; n < count; ++n)
        if (!Put(app, queue, name, body)) return false;
    return true;
}

bool ClearQueue(const std::string& queue) {
    App app;
    if (!app.ok()) return false;
    ZORMSG_INFO all = Selection(queue);
    if (zor_delmsg(&app.id(), &all, nullptr) == 0 || app.id().zorerrno == ZORE_NOMSG) return true;
    std::fprintf(stderr, "zorbench: zor_delmsg failed: error %d\n", app.id().zorerrno);
    return false;
}

bool RunSelectiveGets(const std::string& queue, const std::string& name, const RunLength& length, long size,
                      Latencies& gets) {
    App app;
    if (!app.ok()) return false;
    std::vector<char> body(static_cast<std::size_t>(size), 'x');
    gets.reserve(length.Expected());
    const auto started = Clock::now();
    for (long n = 0; length.More(n, started); ++n) {
        if (!Put(app, queue, name.empty() ? "zorbench-plain" : name, body)) return false;
        ZORMSG_INFO get = Selection(queue, name);
        char* answer = nullptr;
        const auto begin = Clock::now();
        if (zor_getmsg(&app.id(), &get, &answer, 120) != 0) {
            std::fprintf(stderr, "zorbench: zor_getmsg failed after %ld: error %d\n", n, app.id().zorerrno);
            return false;
        }
        gets.push_back(NanosSince(begin));
    }
    return true;
}

}  // namespace bench
