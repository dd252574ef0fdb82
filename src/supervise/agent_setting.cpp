#include "supervise/agent_setting.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "node/env.h"
#include "node/log.h"
#include "node/setting_lines.h"
#include "platform/tcp_stream.h"

namespace {

constexpr int kErrSetting = 5005;
constexpr std::size_t kMaxSecretBytes = 4096;

bool Fail(const char* format, const std::string& path) {
    ErrHere(kErrSetting);
    WriteSysLog(format, path.c_str());
    return false;
}

}  // namespace

bool ParseAgentSetting(std::string_view text, AgentSetting* out) {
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
    if (stat(secretPath.c_str(), &st) != 0) return true;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Fail("zorsupervise: secret file [%s] must be readable by its owner only (0600)", secretPath);
    std::ifstream in{secretPath, std::ios::binary};
    std::string secret;
    if (in) {
        secret.resize(kMaxSecretBytes);
        in.read(secret.data(), static_cast<std::streamsize>(secret.size()));
        secret.resize(static_cast<std::size_t>(in.gcount()));
    }
    secret = std::string(TrimBlanks(secret));
    if (secret.empty()) return Fail("zorsupervise: secret file [%s] is empty or unreadable", secretPath);
    out->Secret = std::move(secret);
    return true;
}
