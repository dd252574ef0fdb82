/*
 * Gathers the two lists that an export check compares: the ordinal table is parsed from a text
 * file, the library's names from the output of nm run through a shell. Each function throws
 * std::runtime_error when its file or pipe cannot be opened.
 */
#include "support/exports.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace zortest {

std::vector<std::pair<int, std::string>> ReadOrdinalTable(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::pair<int, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        int ordinal = 0;
        std::string name;
        // A line left blank by the comment cut, or lacking a number or a name, adds no row;
        // repeated rows are kept.
        if (fields >> ordinal >> name) rows.emplace_back(ordinal, name);
    }
    return rows;
}

std::set<std::string> ExportedNames(const std::string& libraryPath) {
    const std::string command = "nm -D --defined-only '" + libraryPath + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run nm");
    std::set<std::string> names;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        std::istringstream fields(buffer);
        std::string address, kind, name;
        if (!(fields >> address >> kind >> name)) continue;
        // A versioned symbol such as foo@@V1 becomes foo.
        if (auto at = name.find('@'); at != std::string::npos) name.erase(at);
        names.insert(name);
    }
    return names;
}

}  // namespace zortest
