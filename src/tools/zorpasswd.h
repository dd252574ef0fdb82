// zorpasswd: the console tool that changes the node passwords kept in
// KeshUser.Conf: the local node's LocalPassword and the DownPassword of each
// down-node. Both hold NodePasswdHash texts; a typed password lives only in
// a PasswdText, which is wiped as soon as it has been hashed or compared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// Only the first 8 characters of a password count in the hash, so no more
// can be typed.
inline constexpr std::size_t PasswdMaxLen = 8;

// Exit codes: the user quit; the environment or the configuration could not
// be read.
inline constexpr int PasswdExitQuit = 0;
inline constexpr int PasswdExitSetupError = -1;

// The console the tool talks through. Keys are read from the descriptor one
// byte at a time, so no stdio buffer ever holds a password; texts go to out.
struct PasswdConsole {
    int in = 0;
    std::FILE* out = stdout;
};

// A typed password: at most PasswdMaxLen characters, wiped on every clear
// and on destruction.
class PasswdText {
public:
    PasswdText() = default;
    ~PasswdText() { Clear(); }
    PasswdText(const PasswdText&) = delete;
    PasswdText& operator=(const PasswdText&) = delete;

    // false when the text is already full.
    bool Push(char c);
    void Clear();
    std::size_t Size() const { return size_; }
    std::string_view View() const { return {chars_.data(), size_}; }

private:
    std::array<char, PasswdMaxLen> chars_{};
    std::size_t size_ = 0;
};

// How a password read ended.
enum class PasswdRead {
    Entered,  // Enter pressed: the text is the password
    Refused,  // a ninth character: reported, the text is cleared
    Quit,     // Ctrl-C, end of input or a read error: the tool ends with 0
};

// While one of these lives, a terminal on the descriptor reads key by key
// without echo and without turning Ctrl-C into a signal; its settings come
// back when the last one ends, and also when a signal ends the process
// meanwhile. On anything else than a terminal it does nothing. Nested
// guards on one descriptor are no-ops.
class PasswdKeyMode {
public:
    explicit PasswdKeyMode(int fd);
    ~PasswdKeyMode();
    PasswdKeyMode(const PasswdKeyMode&) = delete;
    PasswdKeyMode& operator=(const PasswdKeyMode&) = delete;

private:
    bool active_ = false;
};

// printf to the console's output, flushed at once (prompts end without a
// newline).
void PasswdPrint(const PasswdConsole& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints the prompt and reads one password without echo: Enter (CR or LF)
// ends it; Ctrl-C (or the end of input) prints a newline and quits; a ninth
// character prints "\npassword over len(8) limit.\n", drops what else was
// typed ahead on that line and refuses the input.
PasswdRead GetPasswdInput(const PasswdConsole& console, std::string_view prompt, PasswdText& text);

// Reads a decimal menu number and the rest of its line; input that is not a
// number, and the end of input, count as 0. Numbers beyond the int range are
// clamped to it.
std::int32_t ReadMenuNumber(const PasswdConsole& console);

// Stored hash field width (16 characters and a NUL).
inline constexpr std::size_t PasswdFieldSize = 17;

// The password dialogue for one node. stored is the node's hash field, empty
// for no password. On Entered, newHash holds the hash of the new password,
// or is empty for an empty one.
PasswdRead ChangeNodePasswd(const PasswdConsole& console, std::string_view nodeName,
                            std::string_view stored, std::string& newHash);

// Puts the new hash into the password field and writes the configuration to
// path (records kept). On a failed write the field gets its old value back,
// so memory keeps matching the file. 0, or -1.
std::int32_t StoreNodePasswd(std::span<char, PasswdFieldSize> field, std::string_view newHash,
                             const char* path);

// How a menu was left.
enum class PasswdMenu { Back, Quit };

// The down-node menu until the user goes back (0) or quits; "no DnNode to
// change." and back when there are none.
PasswdMenu SelectDnNode(const PasswdConsole& console, const char* path);

// The node-type menu until the user quits.
void SelectNodeType(const PasswdConsole& console, const char* path);

// The whole tool; returns the exit code.
int PasswdMain(const PasswdConsole& console);
