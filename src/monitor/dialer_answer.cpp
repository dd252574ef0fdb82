/*
 * Parses the dialer's printed text without side effects: FirstLine cuts out and trims one line,
 * and the list and status readers build on it.
 */
#include "monitor/dialer_answer.h"

std::string FirstLine(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return std::string(line);
}

int FindDialHandle(std::string_view listing, std::string_view entry, std::string* handle) {
    handle->clear();
    std::string found;
    int count = 0;
    while (!listing.empty()) {
        const size_t end = listing.find('\n');
        const std::string line = FirstLine(listing);
        listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
        // Only the first blank separates, so an entry may contain blanks: "h1 office west" gives
        // handle "h1" and entry "office west".
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        // The 31st connection fails the whole listing, even if entry was already found; the
        // caller's handle then stays empty.
        if (++count > kDialMaxConnections) return kDialErrBufferTooSmall;
        if (std::string_view(line).substr(blank + 1) == entry) found = line.substr(0, blank);
    }
    *handle = std::move(found);
    return 0;
}

DialState DialStateOf(std::string_view statusOutput) {
    const std::string word = FirstLine(statusOutput);
    if (word == "connected") return DialState::kConnected;
    if (word == "connecting") return DialState::kConnecting;
    if (word == "password-expired") return DialState::kPasswordExpired;
    if (word == "disconnected") return DialState::kDisconnected;
    return DialState::kUnknown;
}
