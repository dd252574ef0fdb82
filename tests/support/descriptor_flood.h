// Running a program out of descriptors from a test: its limit set just
// above what it holds, a flood of connections held open against a port,
// and the share of a CPU it spends meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace floodtest {

// Sets the process's descriptor limit to what it holds now plus spare.
bool LimitDescriptors(pid_t pid, int spare);
// Descriptors the process holds.
int OpenDescriptors(pid_t pid);
// CPU time the process spends over the span, as a share of one CPU.
double CpuShare(pid_t pid, std::chrono::milliseconds span);
std::size_t LineCount(std::string_view text);
// Times what occurs in text.
std::size_t Occurrences(std::string_view text, std::string_view what);

// Connections to a port of 127.0.0.1, opened at once and held until
// closed; the listener sees them queue faster than it can take them.
class Flood {
public:
    Flood(int port, int count);
    ~Flood() { Close(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    void Close();
    std::size_t opened() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};

// What a program did through a flood held for a while and then closed: the
// connections held, its CPU share while held and after, and the lines its
// logs grew by.
struct FloodOutcome {
    std::size_t opened = 0;
    double busyHeld = 0;
    double busyAfter = 0;
    std::size_t logGrowth = 0;
};

// Floods the port of the process with count connections (its limit already
// set), measures, closes the flood, measures again, and prints the outcome
// under the program's name. logLines counts the lines of its logs.
FloodOutcome FloodAndRecover(const char* program, pid_t pid, int port, int count,
                             const std::function<std::size_t()>& logLines);

}  // namespace floodtest
