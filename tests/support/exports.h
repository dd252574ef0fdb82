// Reading a library's ordinal table and the names its ELF file exports.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zortest {

// The (ordinal, name) rows of an exports file.
std::vector<std::pair<int, std::string>> ReadOrdinalTable(const std::string& path);

// The defined dynamic symbols of a shared library, as `nm -D` lists them.
std::set<std::string> ExportedNames(const std::string& libraryPath);

}  // namespace zortest
