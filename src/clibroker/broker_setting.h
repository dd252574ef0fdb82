// The broker's own setting, zorclibroker.conf in ZORCONFDIR (optional):
//   ListenAddress = a.b.c.d           where it listens (default 127.0.0.1)
//   AllowPeers = a.b.c.d, e.f.g.h     when given, only these peers are served
// The wire carries no credentials, so the broker listens on loopback unless
// told otherwise, and warns at start when it listens beyond it unguarded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace clibroker {

inline constexpr char kBrokerSettingFile[] = "zorclibroker.conf";

struct BrokerSetting {
    std::string listenAddress = "127.0.0.1";
    std::vector<std::string> allowPeers;  // empty: every peer
};

// False (out untouched) for an unknown key or a value that is not a dotted
// IPv4 address.
bool ParseBrokerSetting(std::string_view text, BrokerSetting* out);
// Reads the file from the directory when it exists: false (logged) when it
// cannot be used.
bool LoadBrokerSetting(const std::string& confDir, BrokerSetting* out);
// Whether a peer address is served.
bool PeerAllowed(const BrokerSetting& setting, std::string_view peer);

}  // namespace clibroker
