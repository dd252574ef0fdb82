// Started by the monitor in the tests: writes its arguments, one a line,
// to <MONI_ARGV_DIR>/<pid>.args (complete when it appears), then stays
// MONI_CHILD_HOLD_MS milliseconds (0 when unset) and ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* dir = std::getenv("MONI_ARGV_DIR");
    if (dir == nullptr) return 2;
    const std::string base = std::string(dir) + "/" + std::to_string(getpid());
    {
        std::ofstream out(base + ".tmp");
        for (int k = 0; k < argc; ++k) out << argv[k] << '\n';
        if (!out) return 3;
    }
    if (std::rename((base + ".tmp").c_str(), (base + ".args").c_str()) != 0) return 4;
    if (const char* hold = std::getenv("MONI_CHILD_HOLD_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(hold)));
    return 0;
}
