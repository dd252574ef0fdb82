/*
 * Reads the broker's optional setting file into a BrokerSetting and decides from it whether a peer
 * is served. Loading puts the defaults in place first, then parses the text into a local copy that
 * replaces them only when every line was accepted. A rejected file is therefore logged and leaves
 * the defaults behind, and a missing one simply keeps them.
 */
#include "clibroker/broker_setting.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "clibroker/clilog.h"
#include "node/env.h"
#include "node/setting_lines.h"
#include "platform/tcp_stream.h"

namespace clibroker {
namespace {

constexpr int kCliErrSetting = 2041;

bool ParseAddressList(std::string_view value, std::vector<std::string>* out) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view item = TrimBlanks(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        if (!platform::IsIpv4Address(item)) return false;
        out->emplace_back(item);
    }
    // An AllowPeers with no value is refused, because an empty list would mean that every peer is
    // served.
    return !out->empty();
}

}  // namespace

bool ParseBrokerSetting(std::string_view text, BrokerSetting* out) {
    BrokerSetting setting;
    const bool read = ReadSettingLines(text, [&setting](std::string_view key, std::string_view value) {
        if (key == "ListenAddress") {
            if (!platform::IsIpv4Address(value)) return false;
            setting.listenAddress = std::string(value);
            return true;
        }
        if (key == "AllowPeers") {
            // A repeated AllowPeers line replaces the earlier list instead of adding to it.
            setting.allowPeers.clear();
            return ParseAddressList(value, &setting.allowPeers);
        }
        return false;
    });
    if (read) *out = std::move(setting);
    return read;
}

bool LoadBrokerSetting(const std::string& confDir, BrokerSetting* out) {
    *out = BrokerSetting{};
    const std::string path = JoinPath(confDir, kBrokerSettingFile);
    std::ifstream in{path};
    if (!in) return true;
    std::stringstream text;
    text << in.rdbuf();
    if (ParseBrokerSetting(text.str(), out)) return true;
    CliErrHere(kCliErrSetting);
    CliErrLog("bad setting file [%s]", path.c_str());
    return false;
}

bool PeerAllowed(const BrokerSetting& setting, std::string_view peer) {
    return setting.allowPeers.empty() ||
           std::find(setting.allowPeers.begin(), setting.allowPeers.end(), peer) != setting.allowPeers.end();
}

}  // namespace clibroker
