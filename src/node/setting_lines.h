// Small setting files of the node's programs: one "Key = value" per line,
// "#" starting a comment, blank lines ignored.
#pragma once

#include <functional>
#include <string_view>

// Calls take(key, value) for each setting line, trimmed. False as soon as a
// line has no "=" or take refuses it.
bool ReadSettingLines(std::string_view text, const std::function<bool(std::string_view key, std::string_view value)>& take);

std::string_view TrimBlanks(std::string_view text);
