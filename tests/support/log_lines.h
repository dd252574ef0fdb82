// Log files checked line by line: every line of a node's error log starts
// with its header ("E 1215 11:34:33.123|...") or is empty (the start
// command's own spacing), so any other line was cut off another by a control
// character in outside text.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace logcheck {

inline std::vector<std::string> LinesWithoutHeader(const std::string& text) {
    static const std::regex header(R"(^[EIWF] \d{4} \d\d:\d\d:\d\d\.\d{3}\|)");
    std::vector<std::string> stray;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !std::regex_search(line, header)) stray.push_back(line);
    return stray;
}

}  // namespace logcheck
