/*
 * Reads the current disposition first and replaces only the default one, so a second call changes
 * nothing.
 */
#include "platform/file_size_signal.h"

#include <signal.h>

namespace platform {

void KeepWritesPastFileSizeLimit() {
    struct sigaction now {};
    if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
