// The script zorocxhost runs: one command a line, '#' starts a comment line.
//   set <member> <value>     writes a property (value: a whole number,
//                            "text" with \" and \\ escapes, True or False)
//   get <member>             prints "<member> = <value>"
//   call <member>            calls a method, prints "<member> = <result>"
//   wait <event> <seconds>   pumps until the control raises the event
// A member is a name (any case) or a dispatch id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "component/variant.h"

namespace zorocx {

enum class CommandKind { Set, Get, Call, Wait };

struct ScriptCommand {
    CommandKind kind = CommandKind::Get;
    std::string member;
    component::Variant value;  // set
    int seconds = 0;           // wait
};

struct ParsedLine {
    std::optional<ScriptCommand> command;  // none for a blank or comment line
    std::string error;                     // why the line is refused
};

ParsedLine ParseScriptLine(std::string_view line);

// The dispatch id a member names by number ("73", "-552").
std::optional<int32_t> DispIdText(std::string_view member);

}  // namespace zorocx
