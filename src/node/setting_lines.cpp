/*
 * Cuts a text into lines and passes each key and value to the caller's function as views into that
 * text, copying nothing.
 */
#include "node/setting_lines.h"

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool ReadSettingLines(std::string_view text, const std::function<bool(std::string_view, std::string_view)>& take) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The comment goes before the split, so a value cannot contain "#".
        line = TrimBlanks(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        // Only the first "=" splits: "a = b=c" gives "a" and "b=c". An empty key or value still
        // reaches take.
        if (!take(TrimBlanks(line.substr(0, eq)), TrimBlanks(line.substr(eq + 1)))) return false;
    }
    return true;
}
