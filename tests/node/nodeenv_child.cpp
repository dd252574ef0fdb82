// A child program for the process and signal tests.
//
//   report <file> [args...]  writes what it was started with, then exits 0
//   wait <file>              runs until <file> exists, then exits 0
//   listen <n> <dir>         listens for signal n (needs the node's
//                            environment), creates <dir>/ready, and when the
//                            signal comes creates <dir>/done and exits 0
//   send <n> <pid>           sends signal n to pid; exits 0 when delivered
//   set <event name>         opens the named event through the platform and
//                            sets it; exits 0 when set
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "node/env.h"
#include "node/log.h"
#include "node/signals.h"
#include "platform/named_event.h"

namespace {

std::atomic<bool> g_signalled{false};

void OnSignal(int) { g_signalled.store(true); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Touch(const std::string& path) {
    std::ofstream out(path);
}

std::string Link(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?");
}

int Report(int argc, char** argv) {
    std::string text;
    text += "sid_is_pid " + std::to_string(getsid(0) == getpid() ? 1 : 0) + "\n";
    for (int fd = 0; fd <= 2; ++fd) text += "fd" + std::to_string(fd) + " " + Link("/proc/self/fd/" + std::to_string(fd)) + "\n";
    // Descriptors open now, before the report file itself is opened.
    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            fds += std::string(" ") + entry->d_name;
        }
        closedir(dir);
    }
    text += "fds" + fds + "\n";
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    text += "sigusr1_blocked " + std::to_string(sigismember(&mask, SIGUSR1)) + "\n";
    for (int i = 0; i < argc; ++i) text += std::string("arg[") + argv[i] + "]\n";
    std::ofstream(argv[2]) << text;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (mode == "report") return Report(argc, argv);
    if (mode == "wait") {
        while (!Exists(argv[2])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }
    if (mode == "listen" && argc == 4) {
        SetLogPrgId(kPrgStatus);
        if (CheckEnv() != 0) return 3;
        if (T_SetSignal(std::atoi(argv[2]), OnSignal) != 0) return 4;
        const std::string dir = argv[3];
        Touch(dir + "/ready");
        while (!g_signalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Touch(dir + "/done");
        return 0;
    }
    if (mode == "send" && argc == 4) {
        SetLogPrgId(kPrgStatus);
        if (CheckEnv() != 0) return 3;
        return T_SendSignal(std::atoi(argv[2]), std::atoi(argv[3])) == 0 ? 0 : 5;
    }
    if (mode == "set" && argc == 3) {
        platform::NamedEvent event;
        if (platform::NamedEvent::Open(argv[2], &event) != platform::IpcStatus::kOk) return 6;
        return event.Set() == platform::IpcStatus::kOk ? 0 : 7;
    }
    return 2;
}
