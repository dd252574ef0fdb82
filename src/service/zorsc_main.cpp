// zorsc: the controller of the stand-in service manager.
#include <string>
#include <vector>

#include "service/controller.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return service::RunController(args);
}
