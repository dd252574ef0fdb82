// The agent's own setting, beside the node's configuration:
//   zorsupervise.conf   "ListenAddress = a.b.c.d" (default 127.0.0.1) and
//                       "UploadEnable = 0|1" (default 0: H and J refused)
//   zorsupervise.secret the shared secret of the stations (mode 0600): every
//                       station must answer the challenge before any
//                       command. The agent makes one when there is none.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kAgentSettingFile[] = "zorsupervise.conf";
inline constexpr char kAgentSecretFile[] = "zorsupervise.secret";
inline constexpr char kDefaultListenAddress[] = "127.0.0.1";

struct AgentSetting {
    std::string ListenAddress = kDefaultListenAddress;
    bool UploadEnable = false;
    std::string Secret;
};

// Parses the text of the setting file; false (out untouched) for an unknown
// key or a bad value.
bool ParseAgentSetting(std::string_view text, AgentSetting* out);

// Reads both files from the configuration directory; a missing secret file
// is made (random, mode 0600, owned by the directory's owner) and where is
// logged. False, logged, when a file cannot be used (bad setting; a secret
// file that is empty, unreadable, open to group or others, or not made).
bool LoadAgentSetting(const std::string& confDir, AgentSetting* out);
