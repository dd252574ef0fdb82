#include "api/jms_key.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "node/log.h"

namespace {

// Compatible with the JMS clients that know only the built-in key.
constexpr const char* kDefaultJmsBodyKey = "k5p8w2x7";
constexpr std::size_t kMaxKeyChars = 64;

bool UsableKey(const std::string& key) { return !key.empty() && key.size() <= kMaxKeyChars; }

// The first line of the key file; empty when it cannot be used.
std::string KeyFromFile(const char* path) {
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0077) != 0) {
        ErrHere(1);
        WriteSysLog("JMS key file [%s] is missing or readable by others: not used", path);
        return {};
    }
    std::string key;
    std::getline(std::ifstream(path), key);
    return key;
}

std::string LoadKey() {
    std::string key;
    if (const char* text = std::getenv("ZORJMSKEY"); text != nullptr) key = text;
    else if (const char* path = std::getenv("ZORJMSKEYFILE"); path != nullptr) key = KeyFromFile(path);
    if (UsableKey(key)) return key;
    ErrHere(1);
    WriteSysLog("JMS body key: the built-in default is in use; set ZORJMSKEY or ZORJMSKEYFILE");
    return kDefaultJmsBodyKey;
}

}  // namespace

const std::string& JmsBodyKey() {
    static const std::string key = LoadKey();
    return key;
}
