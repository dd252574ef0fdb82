// ZorService: installs itself as the service "zor" (-RegServer, -Service),
// removes it (-UnregServer), or, without a switch, runs the service.
#include <strings.h>

#include <cstdio>
#include <string_view>

#include "service/proc_lookup.h"
#include "service/service_db.h"
#include "service/service_install.h"
#include "service/service_run.h"

namespace {

// A switch after "-" or "/", letter case ignored.
bool IsSwitch(std::string_view arg, std::string_view name) {
    // The exact length rules out abbreviations and trailing text: "-Service" has 8 characters, one
    // more than the name. It also means arg has at least one character before front() is called.
    if (arg.size() != name.size() + 1 || (arg.front() != '-' && arg.front() != '/')) return false;
    return strncasecmp(arg.data() + 1, name.data(), name.size()) == 0;
}

bool IsHelp(std::string_view arg) {
    return arg == "--help" || IsSwitch(arg, "h") || IsSwitch(arg, "?");
}

constexpr char kUsage[] =
    "Usage: %s [-RegServer | -Service | -UnregServer | -h]\n"
    "  (no switch)   run the service: start the node with zor, report it running,\n"
    "                watch its kernel, and end it with a forced stop on stop\n"
    "  -RegServer    install the service \"zor\" (-Service does the same)\n"
    "  -UnregServer  remove the service\n"
    "  -h, --help    print this text\n"
    "Switches may start with \"-\" or \"/\"; their case is ignored.\n";

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for among all arguments before anything is acted on, so "-UnregServer -h"
    // prints the text and removes nothing.
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::printf(kUsage, argv[0]);
            return 0;
        }
    }
    // The first recognised switch decides and ends the program; unknown arguments are passed over,
    // and with no match the service is run.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (IsSwitch(arg, "UnregServer")) return service::RemoveNodeService();
        if (IsSwitch(arg, "RegServer") || IsSwitch(arg, "Service")) {
            // InstallNodeService does nothing when a record exists, so the old one must go first
            // for the current program path to be recorded. A failed removal stops the
            // installation.
            if (const int rc = service::RemoveNodeService(); rc != 0) return rc;
            return service::InstallNodeService(service::OwnProgramPath());
        }
    }
    const auto record = service::ReadServiceRecord(service::kServiceName);
    // Without a readable record, or with another LocalService value, the node is run in the
    // foreground.
    const bool serviceMode = record && record->LocalService == service::kModuleName;
    return service::RunNodeService(serviceMode);
}
