/*
 * Asks the operator for a yes and takes one key press as the answer, with failed terminal calls
 * counting as a refusal.
 */
#include "zor/zor_confirm.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

// One key, without waiting for the end of the line; -1 when there is none.
int ReadKey() {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    termios raw = saved;
    // Only line mode goes off; echo and the signal keys stay as the user had them.
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return -1;
    unsigned char key = 0;
    const ssize_t n = read(STDIN_FILENO, &key, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? key : -1;
}

}  // namespace

bool ConfirmStop() {
    std::printf("ZOR is running now, stop it (Y/N)?");
    // The prompt has no newline, so it could otherwise stay in the buffer during the read.
    std::fflush(stdout);
    const int key = isatty(STDIN_FILENO) ? ReadKey() : -1;
    if (key == 'y' || key == 'Y') return true;
    std::printf("\nStop process is terminated\n");
    std::fflush(stdout);
    return false;
}
