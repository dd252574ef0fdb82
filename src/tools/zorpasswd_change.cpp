// The password dialogue for one node and storing its result.
#include <algorithm>
#include <array>
#include <cstring>

#include "config/config_load.h"
#include "node/passwd_hash.h"
#include "tools/zorpasswd.h"

namespace {

bool OldPasswordMatches(std::string_view stored, const PasswdText& typed) {
    if (stored.empty()) return typed.Size() == 0;
    return std::string_view(NodePasswdHash(typed.View())) == stored;
}

// Asks until a password is entered or the user quits.
PasswdRead AskPassword(const PasswdConsole& console, std::string_view prompt, PasswdText& text) {
    PasswdRead read;
    do read = GetPasswdInput(console, prompt, text);
    while (read == PasswdRead::Refused);
    return read;
}

}  // namespace

PasswdRead ChangeNodePasswd(const PasswdConsole& console, std::string_view nodeName,
                            std::string_view stored, std::string& newHash) {
    // One key mode for the whole dialogue: keys typed ahead between two
    // prompts are not echoed either.
    PasswdKeyMode keys(console.in);
    PasswdPrint(console, "\nChanging password for node [%.*s]\n", static_cast<int>(nodeName.size()),
                nodeName.data());

    PasswdText typed;
    for (;;) {
        if (AskPassword(console, "Old password:", typed) == PasswdRead::Quit) return PasswdRead::Quit;
        const bool matches = OldPasswordMatches(stored, typed);
        typed.Clear();
        if (matches) break;
        PasswdPrint(console, "\nOld password incorrect.\n");
    }

    PasswdText again;
    for (;;) {
        if (AskPassword(console, "\nNew password:", typed) == PasswdRead::Quit) return PasswdRead::Quit;
        if (AskPassword(console, "\nRe-enter password:", again) == PasswdRead::Quit) return PasswdRead::Quit;
        if (typed.View() == again.View()) break;
        PasswdPrint(console, "\nNew password not match.\n");
    }
    again.Clear();
    newHash = typed.Size() == 0 ? std::string() : std::string(NodePasswdHash(typed.View()));
    typed.Clear();
    return PasswdRead::Entered;
}

std::int32_t StoreNodePasswd(std::span<char, PasswdFieldSize> field, std::string_view newHash,
                             const char* path) {
    if (newHash.size() >= field.size()) return -1;
    std::array<char, PasswdFieldSize> old{};
    std::copy(field.begin(), field.end(), old.begin());
    std::fill(field.begin(), field.end(), '\0');
    std::copy(newHash.begin(), newHash.end(), field.begin());
    if (SaveConfigTextKeep(path, 0) == 0) return 0;
    // The file still holds the old value; so must memory, or the next save
    // would write a change the user was told had failed.
    std::copy(old.begin(), old.end(), field.begin());
    return -1;
}
