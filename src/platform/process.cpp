#include "platform/process.h"

#include "platform/process_spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

extern char** environ;

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// 0 for an executable regular file; else why it cannot be run: ENOENT when
// nothing is there, EACCES for a file (or directory) that cannot be run.
int ExecutableFileError(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ENOENT : errno;
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
    return 0;
}

std::string OwnDirectory() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string exe(buf, static_cast<size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string{} : exe.substr(0, slash);
}

// Children whose reaper thread could not be started; swept on later calls.
std::mutex g_unreapedMutex;
std::vector<pid_t> g_unreaped;

void SweepUnreaped() {
    std::lock_guard lock(g_unreapedMutex);
    std::erase_if(g_unreaped, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

void* ReapChild(void* arg) {
    const auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// One small waiting thread per started child: the starter may never look at
// the child again, and a library must not take over the host's SIGCHLD.
void StartReaper(pid_t pid) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, ReapChild, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::lock_guard lock(g_unreapedMutex);
        g_unreaped.push_back(pid);
    }
}

// Owns the spawn attributes for one start: standard streams on the given
// descriptors, /dev/null where none is given.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool haveActions = false;
    bool haveAttr = false;
    bool ok = false;

    explicit SpawnSetup(const StandardStreams& streams) {
        haveActions = posix_spawn_file_actions_init(&actions) == 0;
        haveAttr = posix_spawnattr_init(&attr) == 0;
        if (!haveActions || !haveAttr) return;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ok = true;
        for (int k = 0; k < 3; ++k) {
            const int fd = streams[static_cast<size_t>(k)];
            ok = ok && (fd >= 0 ? posix_spawn_file_actions_adddup2(&actions, fd, k)
                                : posix_spawn_file_actions_addopen(&actions, k, "/dev/null", O_RDWR, 0)) == 0;
        }
        ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
             posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                 POSIX_SPAWN_SETSIGDEF) == 0 &&
             posix_spawnattr_setsigmask(&attr, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attr, &all) == 0;
    }
    ~SpawnSetup() {
        if (haveAttr) posix_spawnattr_destroy(&attr);
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return args;

    // The program name: quoted up to the next quote, else up to a blank.
    std::string name;
    if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') name += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !IsBlank(line[i])) name += line[i++];
    }
    args.push_back(std::move(name));

    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return args;

    std::string arg;
    int quotes = 0;  // 1 inside a quoted group; counts a run of quotes up to 3
    size_t backslashes = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (IsBlank(c) && quotes == 0) {
            args.push_back(std::move(arg));
            arg.clear();
            while (i < line.size() && IsBlank(line[i])) ++i;
            if (i == line.size()) return args;
            backslashes = 0;
        } else if (c == '\\') {
            arg += c;
            ++backslashes;
            ++i;
        } else if (c == '"') {
            if (backslashes % 2 == 0) {
                arg.resize(arg.size() - backslashes / 2);
                ++quotes;
            } else {
                arg.resize(arg.size() - backslashes / 2 - 1);
                arg += '"';
            }
            ++i;
            backslashes = 0;
            while (i < line.size() && line[i] == '"') {
                if (++quotes == 3) {
                    arg += '"';
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2) quotes = 0;
        } else {
            arg += c;
            backslashes = 0;
            ++i;
        }
    }
    args.push_back(std::move(arg));
    return args;
}

namespace {

// FindProgram, with the reason when nothing is found: ENOENT, or the error
// of a file that was found but cannot be run (as execvp reports it).
std::string FindProgramOrError(std::string_view name, int* error) {
    *error = ENOENT;
    if (name.empty()) return {};
    const std::string program(name);
    if (program.find('/') != std::string::npos) {
        *error = ExecutableFileError(program);
        return *error == 0 ? program : std::string{};
    }

    std::vector<std::string> dirs;
    if (auto own = OwnDirectory(); !own.empty()) dirs.push_back(std::move(own));
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        std::string dir;
        while (std::getline(list, dir, ':'))
            if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
    }
    for (const auto& dir : dirs) {
        std::string candidate = dir + "/" + program;
        const int found = ExecutableFileError(candidate);
        if (found == 0) {
            *error = 0;
            return candidate;
        }
        if (found != ENOENT) *error = found;
    }
    return {};
}

}  // namespace

std::string FindProgram(std::string_view name) {
    int ignored = 0;
    return FindProgramOrError(name, &ignored);
}

pid_t StartProcess(std::string_view commandLine) {
    const auto args = SplitCommandLine(commandLine);
    return StartProcessArgv(args);
}

pid_t SpawnArgv(std::span<const std::string> args, const StandardStreams& streams) {
    SweepUnreaped();
    if (args.empty() || args.front().empty()) {
        errno = EINVAL;
        return -1;
    }
    int error = 0;
    const std::string path = FindProgramOrError(args.front(), &error);
    if (path.empty()) {
        errno = error;
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));  // exec does not write them
    argv.push_back(nullptr);

    SpawnSetup setup(streams);
    if (!setup.ok) {
        errno = ENOMEM;
        return -1;
    }
    pid_t pid = 0;
    // posix_spawn reports a failed exec as its result and reaps that child.
    const int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

pid_t StartProcessArgv(std::span<const std::string> args) {
    const pid_t pid = SpawnArgv(args, kNoStreams);
    if (pid > 0) StartReaper(pid);
    return pid;
}

int RunProcessAndWait(std::span<const std::string> args) {
    const pid_t pid = SpawnArgv(args, kNoStreams);
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

namespace {

// The fields of /proc/<pid>/stat after the command name, which may hold
// blanks and parentheses itself.
bool ReadStatFields(pid_t pid, std::vector<std::string>& fields) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) return false;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    fields.clear();
    for (std::string field; rest >> field;) fields.push_back(field);
    return !fields.empty();
}

}  // namespace

bool ProcessAlive(pid_t pid) {
    if (pid <= 0) return false;
    SweepUnreaped();
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    std::vector<std::string> fields;
    if (!ReadStatFields(pid, fields)) return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
    const char state = fields[0].empty() ? '?' : fields[0][0];
    return state != 'Z' && state != 'X' && state != 'x';
}

bool ProcessGone(pid_t pid) {
    if (pid <= 0) return true;
    SweepUnreaped();
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (ProcessAlive(pid)) return false;
    // A zombie: gone when no thread but its leader is listed.
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    return error || std::distance(tasks, std::filesystem::directory_iterator{}) <= 1;
}

int64_t ProcessStartTime(pid_t pid) {
    if (pid <= 0) return -1;
    std::vector<std::string> fields;
    // starttime is field 22 of the line, the 20th after the command name:
    // clock ticks since boot.
    if (!ReadStatFields(pid, fields) || fields.size() < 20) return -1;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return -1;
    return static_cast<int64_t>(std::strtoull(fields[19].c_str(), nullptr, 10) / ticksPerSecond);
}

int64_t BootClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec;
}

bool ProcessOfOwnUser(pid_t pid) {
    if (pid <= 0) return false;
    // The owner of /proc/<pid> is the process's effective user.
    struct stat st{};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
    return st.st_uid == geteuid();
}

int KillProcess(pid_t pid) {
    // 0 and negative ids would signal whole process groups.
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    return kill(pid, SIGKILL);
}

}  // namespace platform
