// zorchksys [TestTimes]: tells a script whether the node is up by asking the
// client API's probe until it answers or the attempts run out. Prints "y" or
// "n"; exits 0 when the node answered, else with the probe's last result
// (-1, 255 at the shell: kernel not running; -2, 254: node not reachable).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/zorapi.h"
#include "platform/help_option.h"

namespace {

constexpr int kDefaultAttempts = 10;
constexpr const char* kUsage =
    "[Usage]\n"
    "\tzorchksys [TestTimes]\n\n"
    "\t\t [Default TestTimes is 10]\n\n"
    "\tPrints y when the node answers, else n.\n";

int Attempts(int argc, char** argv) {
    const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
    return asked > 0 ? asked : kDefaultAttempts;
}

}  // namespace

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    if (argc > 2) {
        std::printf("[Usage]\n");
        std::printf("\t%s [TestTimes]\n\n", argv[0]);
        std::printf("\t\t [Default TestTimes is 10]\n\n");
        return -1;
    }
    int result = -2;
    for (int attempt = Attempts(argc, argv); attempt > 0; --attempt) {
        result = zor_chksys();
        if (result == 0) {
            std::printf("y\n");
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("n\n");
    return result;
}
