// Appending one line to a file of the service database, made 0644 when new:
// a single write, so readers never see half a line.
#pragma once

#include <string>
#include <string_view>

namespace service {

// 0, or -1 when the file cannot be opened or written.
int AppendLine(const std::string& path, std::string_view line);

}  // namespace service
