/*
 * Fills the agent's setting from two files in the configuration directory, one with optional key
 * and value lines and one with the station secret. LoadAgentSetting starts from defaults, overlays
 * the parsed lines, and creates the secret file if it is absent before reading it. The secret is
 * stored last, so the output is complete only when true is returned.
 */
#include "supervise/agent_setting.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include <fstream>
#include <sstream>

#include "crypt/sha256.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/setting_lines.h"
#include "platform/tcp_stream.h"

namespace {

constexpr std::size_t kMaxSecretBytes = 4096;
constexpr std::size_t kNewSecretBytes = 32;

// Returns false so that callers can log and fail in one statement; the format must take exactly
// one string.
bool Fail(const char* format, const std::string& path) {
    ErrHere(kErrSetting);
    WriteSysLog(format, path.c_str());
    return false;
}

// A new secret file: random hex, made only where none exists, readable by
// its owner alone, who is the node's user (the configuration directory's
// owner) also when the agent runs as root.
bool MakeSecret(const std::string& confDir, const std::string& path) {
    std::array<std::uint8_t, kNewSecretBytes> random{};
    if (getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) return false;
    const std::string text = zorcrypt::HexText(random) + "\n";
    struct stat dir {};
    if (stat(confDir.c_str(), &dir) != 0) return false;
    // O_EXCL makes the open fail if the path already exists, so an existing secret is not
    // overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool made = (geteuid() != 0 || fchown(fd, dir.st_uid, dir.st_gid) == 0) && fchmod(fd, 0600) == 0 &&
                write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    // close stands first so that the descriptor is closed even when an earlier step failed.
    made = close(fd) == 0 && made;
    if (!made) {
        // A partly written file left behind would be taken for the secret at the next start.
        unlink(path.c_str());
        return false;
    }
    LogHere('I', 0);
    WriteSysLog("zorsupervise: no station secret was set; a new one is in [%s]", path.c_str());
    return true;
}

}  // namespace

bool ParseAgentSetting(std::string_view text, AgentSetting* out) {
    // Parsing fills a copy, so a bad line leaves the caller's setting untouched and absent keys
    // keep their values.
    AgentSetting setting = *out;
    const bool read = ReadSettingLines(text, [&setting](std::string_view key, std::string_view value) {
        if (key == "ListenAddress") {
            if (!platform::IsIpv4Address(value)) return false;
            setting.ListenAddress = std::string(value);
        } else if (key == "UploadEnable") {
            if (value != "0" && value != "1") return false;
            setting.UploadEnable = value == "1";
        } else {
            return false;
        }
        return true;
    });
    if (!read) return false;
    *out = setting;
    return true;
}

bool LoadAgentSetting(const std::string& confDir, AgentSetting* out) {
    *out = AgentSetting{};
    const std::string settingPath = JoinPath(confDir, kAgentSettingFile);
    if (std::ifstream in{settingPath}) {
        std::stringstream text;
        text << in.rdbuf();
        if (!ParseAgentSetting(text.str(), out)) return Fail("zorsupervise: bad setting file [%s]", settingPath);
    }
    const std::string secretPath = JoinPath(confDir, kAgentSecretFile);
    struct stat st {};
    if (stat(secretPath.c_str(), &st) != 0) {
        // Just a missing file leads to a new secret; other stat errors fail.
        if (errno != ENOENT || !MakeSecret(confDir, secretPath))
            return Fail("zorsupervise: secret file [%s] cannot be made", secretPath);
        if (stat(secretPath.c_str(), &st) != 0) return Fail("zorsupervise: secret file [%s] is unreadable", secretPath);
    }
    // Mode 0640 is refused for its group read bit, while 0600 and 0400 pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Fail("zorsupervise: secret file [%s] must be readable by its owner only (0600)", secretPath);
    std::ifstream in{secretPath, std::ios::binary};
    std::string secret;
    if (in) {
        secret.resize(kMaxSecretBytes);
        in.read(secret.data(), static_cast<std::streamsize>(secret.size()));
        // gcount cuts the string to the bytes read, 65 for a file from MakeSecret: 64 hex digits
        // and a newline.
        secret.resize(static_cast<std::size_t>(in.gcount()));
    }
    secret = std::string(TrimBlanks(secret));
    if (secret.empty()) return Fail("zorsupervise: secret file [%s] is empty or unreadable", secretPath);
    out->Secret = std::move(secret);
    return true;
}
