// File names of the client broker: temporary names, names received from
// clients and messages, and directories made on the way to a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A name in directory that no file had when it was made:
// "<directory>/<prefix>_<thread><unique part>". Empty when the directory
// cannot take a file.
std::string UniqueTempName(std::string_view directory, std::string_view prefix, unsigned thread);

// A name from a client or a received message with every "\" turned into
// "/"; empty when it is absolute, has a drive prefix or an empty, "." or
// ".." component (it would lead out of its directory).
std::string ClientFileName(std::string_view name);

// Makes every missing directory between directory and the last "/" of the
// relative name under it (mode 0770), adding each one made to *made
// (outermost first) when given. False when one cannot be made.
bool MakeParentDirectories(std::string_view directory, std::string_view relative,
                           std::vector<std::string>* made = nullptr);

// Removes those of the directories made by MakeParentDirectories that are
// empty, innermost first; the others stay.
void RemoveMadeDirectories(const std::vector<std::string>& made);

// The source and target names of a client's file name text: one or two
// names in double quotes, or else the first two blank-separated words (every
// "\" turned into "/"). One name gives the target from the source (its base
// name when it is a full path). False when there is no source name.
struct ClientNames {
    std::string Source;
    std::string Target;
};
bool SplitClientNames(std::string_view text, ClientNames* out);
