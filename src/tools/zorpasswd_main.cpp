// zorpasswd: changes the local node's and the down-nodes' passwords in
// KeshUser.Conf from the console.
#include <unistd.h>

#include "platform/help_option.h"
#include "tools/zorpasswd.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorpasswd\n"
    "  Changes the local node's and the down nodes' passwords in the node's\n"
    "  KeshUser.Conf (under ZORHOMEDIR), asking for them on the console.\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    return PasswdMain(PasswdConsole{STDIN_FILENO, stdout});
}
