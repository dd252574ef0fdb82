#include "platform/help_option.h"
#include "zorstat/stat_tool.h"

// Only --help: -h is the display of the hosts.
int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) {
        StatUsage(platform::ProgramName(argc, argv, "zorstat"));
        return 0;
    }
    return StatMain(argc, argv);
}
