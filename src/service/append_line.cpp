/*
 * Opens the file anew on each call and joins text and newline in one buffer; a short write counts
 * as failure.
 */
#include "service/append_line.h"

#include <fcntl.h>
#include <unistd.h>

namespace service {

int AppendLine(const std::string& path, std::string_view line) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string text(line);
    text += '\n';
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok ? 0 : -1;
}

}  // namespace service
