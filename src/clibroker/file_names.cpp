/*
 * Turns file names sent by clients into local ones and manages the directories they need.
 * Backslashes become slashes before a name is judged or split by words, so names from Windows
 * clients are handled like the others. Failure shows as an empty string or false.
 * MakeParentDirectories records what it created, so that RemoveMadeDirectories can undo exactly
 * that.
 */
#include "clibroker/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "node/env.h"
#include "node/filenames.h"

std::string UniqueTempName(std::string_view directory, std::string_view prefix, unsigned thread) {
    if (directory.empty()) return {};
    // mkostemp overwrites the six X in place: prefix "rcv" and thread 7 give "rcv_7" followed by
    // six characters.
    std::string pattern = JoinPath(directory, std::string(prefix) + "_" + std::to_string(thread) + "XXXXXX");
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return {};
    close(fd);
    unlink(pattern.c_str());
    return pattern;
}

std::string ClientFileName(std::string_view name) {
    std::string text(name);
    // Has to precede the check, which would otherwise not see the backslashes as separators.
    std::replace(text.begin(), text.end(), '\\', '/');
    return IsSafePeerFileName(text) ? text : std::string();
}

bool MakeParentDirectories(std::string_view directory, std::string_view relative, std::vector<std::string>* made) {
    // Each slash ends one parent: "a/b/c.txt" makes "a", then "a/b", and leaves the last part to
    // the caller.
    for (std::size_t at = relative.find('/'); at != std::string_view::npos; at = relative.find('/', at + 1)) {
        const std::string dir = JoinPath(directory, relative.substr(0, at));
        if (mkdir(dir.c_str(), 0770) == 0) {
            // A directory that already existed is not recorded, so a later undo leaves it alone.
            // After a failure the list still holds those made so far.
            if (made != nullptr) made->push_back(dir);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

void RemoveMadeDirectories(const std::vector<std::string>& made) {
    // Deepest first, since rmdir refuses a directory that is not empty; for the same reason one
    // that has since received other files stays.
    for (auto dir = made.rbegin(); dir != made.rend(); ++dir) rmdir(dir->c_str());
}

bool SplitClientNames(std::string_view text, ClientNames* out) {
    ClientNames names;
    if (!text.empty() && text.front() == '"') {
        std::string content(text);
        std::string source(content.size() + 1, '\0'), target(content.size() + 1, '\0');
        int quotes = 0;
        if (ParseFileNames(content.data(), static_cast<int>(content.size()), source, target, &quotes) != 0)
            return false;
        // Assigning through c_str ends the name at its first NUL and drops the padding of the
        // buffer.
        names.Source = source.c_str();
        names.Target = target.c_str();
    } else {
        std::string words(text);
        std::replace(words.begin(), words.end(), '\\', '/');
        auto next = [&words](std::size_t& at) {
            const std::size_t begin = words.find_first_not_of(" \t", at);
            if (begin == std::string::npos) {
                at = words.size();
                return std::string();
            }
            // The last word has no blank after it, so npos is brought down to the length of the
            // text.
            const std::size_t end = std::min(words.find_first_of(" \t", begin), words.size());
            at = end;
            return words.substr(begin, end - begin);
        };
        std::size_t at = 0;
        names.Source = next(at);
        names.Target = next(at);
        // With one word the target is derived: a full path "/in/a.txt" gives "a.txt", while a
        // relative "in/a.txt" is kept whole. Words after the second are ignored.
        if (names.Target.empty()) {
            const std::size_t slash = names.Source.rfind('/');
            names.Target = IsFullPath(names.Source.c_str()) && slash != std::string::npos
                               ? names.Source.substr(slash + 1)
                               : names.Source;
        }
    }
    // out is assigned only after this check, so a refused text leaves the caller's names
    // unchanged.
    if (names.Source.empty()) return false;
    *out = std::move(names);
    return true;
}
