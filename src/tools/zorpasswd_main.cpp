// zorpasswd: changes the local node's and the down-nodes' passwords in
// KeshUser.Conf from the console.
#include <unistd.h>

#include "tools/zorpasswd.h"

int main() { return PasswdMain(PasswdConsole{STDIN_FILENO, stdout}); }
