// Log files checked line by line: every line of a node's error log starts
// with its header ("E 1215 11:34:33.123|...") or is empty (the start
// command's own spacing), so any other line was cut off another by a control
// character in outside text.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace logcheck {

// "L MMDD hh:mm:ss.mmm|": a letter, then digits and separators in place.
inline bool StartsWithHeader(std::string_view line) {
    constexpr std::string_view kShape = "L dddd dd:dd:dd.ddd|";
    if (line.size() < kShape.size()) return false;
    if (std::string_view("EIWF").find(line[0]) == std::string_view::npos) return false;
    for (std::size_t i = 1; i < kShape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
    }
    return true;
}

inline std::vector<std::string> LinesWithoutHeader(const std::string& text) {
    std::vector<std::string> stray;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !StartsWithHeader(line)) stray.push_back(line);
    return stray;
}

}  // namespace logcheck
