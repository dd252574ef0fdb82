/*
 * Drives a server process out of file descriptors and measures how it copes. A caller can first
 * lower the process's limit with LimitDescriptors; FloodAndRecover then holds many connections
 * open, samples CPU use, closes them and samples again, counting the log lines added meanwhile.
 * The figures about the process come from /proc, so this works on Linux only.
 */
#include "support/descriptor_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace floodtest {

int OpenDescriptors(pid_t pid) {
    std::error_code error;
    const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
    // The directory cannot be opened when the process is gone or belongs to a user whose
    // descriptors may not be listed.
    if (error) return -1;
    return static_cast<int>(std::distance(fds, std::filesystem::directory_iterator()));
}

bool LimitDescriptors(pid_t pid, int spare) {
    const int held = OpenDescriptors(pid);
    if (held < 0) return false;
    // With 12 descriptors held and 4 spare the limit becomes 16. The hard limit drops too, so an
    // unprivileged process cannot raise it again.
    const rlimit limit{static_cast<rlim_t>(held + spare), static_cast<rlim_t>(held + spare)};
    return prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

namespace {

// utime + stime of the process, in clock ticks; -1 when it is gone.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold blanks or ')', so fields are
    // counted from the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    // The text now starts at field 3, the state. Skipping fields 3 to 13 leaves utime (14) and
    // stime (15) next.
    for (int k = 3; k < 14; ++k) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

}  // namespace

double CpuShare(pid_t pid, std::chrono::milliseconds span) {
    const long before = CpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const long after = CpuTicks(pid);
    // The time is measured because a sleep can last longer than span.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before < 0 || after < 0) return -1;
    // 150 ticks at 100 per second over 3 s give 0.5. Several busy threads can bring the share
    // above 1.
    return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

std::size_t LineCount(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Matches do not overlap: "aa" occurs once in "aaa". The text sought must not be empty, or the
// search would never advance.
std::size_t Occurrences(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

Flood::Flood(int port, int count) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int k = 0; k < count; ++k) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Non-blocking, so connect returns at once even when the server no longer accepts. The
        // loop stops early if this process runs out of descriptors itself.
        if (fd < 0) break;
        connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);  // completes in the background
        fds_.push_back(fd);
    }
}

void Flood::Close() {
    for (const int fd : fds_) close(fd);
    // Emptying the list keeps a second Close from closing numbers that have since been reused.
    fds_.clear();
}

FloodOutcome FloodAndRecover(const char* program, pid_t pid, int port, int count,
                             const std::function<std::size_t()>& logLines) {
    using namespace std::chrono_literals;
    const std::size_t linesBefore = logLines();
    FloodOutcome outcome;
    Flood flood(port, count);
    // Held: the program has run out and its accept keeps failing.
    std::this_thread::sleep_for(2s);
    outcome.busyHeld = CpuShare(pid, 3s);
    // Has to come before Close, which empties the list of connections.
    outcome.opened = flood.opened();
    flood.Close();
    // Gives the program time to work off the closed connections before the second sample.
    std::this_thread::sleep_for(3s);
    outcome.busyAfter = CpuShare(pid, 3s);
    // The difference is unsigned, so logLines must not fall below its first value during the run.
    outcome.logGrowth = logLines() - linesBefore;
    std::printf("%s: %zu connections held; CPU %.0f%% while held, %.0f%% after; log grew %zu lines\n", program,
                outcome.opened, outcome.busyHeld * 100, outcome.busyAfter * 100, outcome.logGrowth);
    return outcome;
}

}  // namespace floodtest
