// Console input of zorpasswd: menu numbers in the terminal's normal line
// mode, passwords key by key with echo off.
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <iterator>
#include <limits>

#include "tools/zorpasswd.h"

namespace {

constexpr int kCtrlC = 0x03;
constexpr int kEndOfInput = -1;

// The terminal's own settings while a key mode is on. The signal handlers
// read them, so they are filled in before the handlers go in.
struct KeyModeState {
    int fd = -1;
    termios saved{};
    bool on = false;
};
KeyModeState gKeyMode;

// A signal that ends the process while echo is off must not leave the
// user's terminal silent.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOldActions[std::size(kRestoreSignals)];

extern "C" void RestoreTerminalAndDie(int sig) {
    ::tcsetattr(gKeyMode.fd, TCSANOW, &gKeyMode.saved);
    // SA_RESETHAND put the default action back; the signal is blocked while
    // this runs, so it ends the process as soon as the handler returns.
    ::raise(sig);
}

int ReadByte(int fd) {
    unsigned char c = 0;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return kEndOfInput;
    }
}

// Reads up to and including the end of the line c belongs to.
void SkipLine(int fd, int c) {
    while (c != kEndOfInput && c != '\n') c = ReadByte(fd);
}

// After an overlong password the rest of what was typed must not become the
// next password.
void DropTypedAhead(int fd) {
    if (::isatty(fd)) {
        ::tcflush(fd, TCIFLUSH);
        return;
    }
    int c = ReadByte(fd);
    while (c != kEndOfInput && c != '\n' && c != '\r') c = ReadByte(fd);
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

bool PasswdText::Push(char c) {
    if (size_ == chars_.size()) return false;
    chars_[size_++] = c;
    return true;
}

void PasswdText::Clear() {
    ::explicit_bzero(chars_.data(), chars_.size());
    size_ = 0;
}

PasswdKeyMode::PasswdKeyMode(int fd) {
    if (gKeyMode.on) return;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return;  // not a terminal: plain reads
    gKeyMode.fd = fd;
    gKeyMode.saved = saved;

    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndDie;
    action.sa_flags = SA_RESETHAND;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        ::sigaction(kRestoreSignals[i], &action, &gOldActions[i]);

    termios keys = saved;
    // Ctrl-C arrives as a key, so leaving is an ordinary return that wipes
    // the buffers and restores the terminal.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &keys) != 0) {
        for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
            ::sigaction(kRestoreSignals[i], &gOldActions[i], nullptr);
        return;
    }
    gKeyMode.on = true;
    active_ = true;
}

PasswdKeyMode::~PasswdKeyMode() {
    if (!active_) return;
    ::tcsetattr(gKeyMode.fd, TCSANOW, &gKeyMode.saved);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        ::sigaction(kRestoreSignals[i], &gOldActions[i], nullptr);
    gKeyMode.on = false;
}

void PasswdPrint(const PasswdConsole& console, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(console.out, format, args);
    va_end(args);
    std::fflush(console.out);
}

PasswdRead GetPasswdInput(const PasswdConsole& console, std::string_view prompt, PasswdText& text) {
    // Echo goes off before the prompt shows, so nothing typed in answer to it
    // is ever echoed.
    PasswdKeyMode keys(console.in);
    text.Clear();
    PasswdPrint(console, "%.*s", static_cast<int>(prompt.size()), prompt.data());
    for (;;) {
        int c = ReadByte(console.in);
        if (c == kEndOfInput || c == kCtrlC) {
            text.Clear();
            PasswdPrint(console, "\n");
            return PasswdRead::Quit;
        }
        if (c == '\r' || c == '\n') return PasswdRead::Entered;
        if (!text.Push(static_cast<char>(c))) {
            text.Clear();
            PasswdPrint(console, "\npassword over len(%zu) limit.\n", PasswdMaxLen);
            DropTypedAhead(console.in);
            return PasswdRead::Refused;
        }
    }
}

std::int32_t ReadMenuNumber(const PasswdConsole& console) {
    int c = ReadByte(console.in);
    while (c != kEndOfInput && std::isspace(c)) c = ReadByte(console.in);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = ReadByte(console.in);
    }
    if (!IsDigit(c)) {
        SkipLine(console.in, c);
        return 0;
    }
    constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; IsDigit(c); c = ReadByte(console.in)) value = std::min(value * 10 + (c - '0'), kCap);
    // The rest of the line is the answer's too; left behind it would be read
    // as the next answer or, worse, as a password.
    SkipLine(console.in, c);
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, kCap - 1));
}
