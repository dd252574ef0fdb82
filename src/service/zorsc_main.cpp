// zorsc: the controller of the stand-in service manager.
#include <string>
#include <vector>

#include "platform/help_option.h"
#include "service/controller.h"

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(service::kControllerUsage);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return service::RunController(args);
}
