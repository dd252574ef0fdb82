// zorocxhost: registers the control's server in the class registry (the
// directory ZORREGISTRY names), removes it again, or makes the control
// through the registry and drives it with a script.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "component/server.h"
#include "platform/help_option.h"
#include "zorocx/host_run.h"

namespace {

// Only run looks this name up; register and unregister work from the server's path.
constexpr const char* kProgId = "ZOR.ZorCtrl.1";

constexpr const char* kUsage =
    "usage: zorocxhost register <server.so>\n"
    "       zorocxhost unregister <server.so>\n"
    "       zorocxhost run <script | ->\n"
    "The class registry is the directory ZORREGISTRY names.\n";

int Usage() {
    std::cerr << kUsage;
    // 2 marks wrong usage, apart from 1 for a command that was understood but failed.
    return 2;
}

int Report(const char* what, component::HRESULT hr) {
    if (component::Succeeded(hr)) return 0;
    std::cerr << "zorocxhost: " << what << " failed with 0x" << std::hex << static_cast<uint32_t>(hr) << "\n";
    return 1;
}

int Run(const std::string& path) {
    // The name is resolved through the registry, so run needs an earlier register in the same
    // ZORREGISTRY directory.
    const auto clsid = component::ClsidFromProgId(kProgId);
    if (!clsid) {
        std::cerr << "zorocxhost: " << kProgId << " is not registered\n";
        return 1;
    }
    // Requested as plain IUnknown; RunScript asks it for the dispatch interface and reports when
    // there is none.
    std::shared_ptr<component::Unknown> control;
    if (const int rc = Report("creating the control", component::CreateInstance(*clsid, component::IID_IUnknown,
                                                                                  &control));
        rc != 0)
        return rc;
    // A dash reads the script from standard input, and "stdin" takes the place of the path in
    // error messages.
    if (path == "-") return zorocx::RunScript(std::cin, "stdin", control, std::cout, std::cerr);
    std::ifstream script(path);
    if (!script) {
        std::cerr << "zorocxhost: cannot read " << path << "\n";
        return 1;
    }
    return zorocx::RunScript(script, path, control, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the count check, which would reject a help option given alone.
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    // Program name, command and one operand: each command takes exactly one.
    if (argc != 3) return Usage();
    const std::string command = argv[1];
    if (command == "register") return Report("registration", component::RegisterServer(argv[2]));
    if (command == "unregister") return Report("unregistration", component::UnregisterServer(argv[2]));
    if (command == "run") return Run(argv[2]);
    return Usage();
}
