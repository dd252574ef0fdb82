#include <string_view>

#include "platform/help_option.h"
#include "zorstat/stat_tool.h"

// "-h" alone asks for the usage; among other options it is the display of
// the registration table, as it always was.
int main(int argc, char** argv) {
    const bool help = argc > 1 && argv[1] != nullptr &&
                      (std::string_view(argv[1]) == "--help" || (argc == 2 && std::string_view(argv[1]) == "-h"));
    if (help) {
        StatUsage(platform::ProgramName(argc, argv, "zorstat"));
        return 0;
    }
    return StatMain(argc, argv);
}
