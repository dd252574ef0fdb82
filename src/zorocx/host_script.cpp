/*
 * Turns one line of a host script into a command or into the reason it is refused. The first word
 * picks the kind of command, the next is checked as a member, and what is left is read as that
 * kind demands: a value for set, seconds for wait, nothing for get and call. The helpers take
 * words off the front of one shared view, so the order of the calls is the grammar. The command is
 * stored only at the very end, so a refused line carries an error and no command.
 */
#include "zorocx/host_script.h"

#include <cctype>
#include <charconv>

#include "component/same_name.h"

namespace zorocx {

using component::SameName;
using component::Variant;

namespace {

constexpr int kLongestWait = 3600;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The next word of s, taken off s.
std::string_view NextWord(std::string_view& s) {
    s = Trim(s);
    size_t end = 0;
    while (end < s.size() && !IsSpace(s[end])) ++end;
    const std::string_view word = s.substr(0, end);
    s = Trim(s.substr(end));
    return word;
}

// The number must fill the whole text: "12x" stops before the end and a value outside T's range
// sets ec, and both give nullopt. from_chars takes a leading minus but no plus sign and no leading
// space, so "-552" passes and "+5" does not.
template <class T>
std::optional<T> WholeNumber(std::string_view text) {
    T n{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// A number is tried first. One too large for an id, such as 99999999999, then fails as a name too,
// because a name cannot start with a digit.
bool GoodMember(std::string_view member) {
    if (DispIdText(member)) return true;
    if (member.empty() || !(std::isalpha(static_cast<unsigned char>(member[0])) || member[0] == '_')) return false;
    for (char c : member)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

std::optional<Variant> ParseValue(std::string_view text, std::string* error) {
    if (SameName(text, "True")) return Variant::Bool(true);
    if (SameName(text, "False")) return Variant::Bool(false);
    if (!text.empty() && text.front() == '"') {
        std::string value;
        for (size_t k = 1; k < text.size(); ++k) {
            const char c = text[k];
            if (c == '"') {
                // A bare quote before the end, as in "a" b, leaves the loop and gets the closing
                // quote error.
                if (k + 1 != text.size()) break;
                return Variant::Text(value);
            }
            // Steps onto the escaped character, which is then appended below without being tested
            // as a closing quote. A text whose last quote is escaped therefore runs out of the
            // loop and is refused as unclosed.
            if (c == '\\') {
                if (++k == text.size() || (text[k] != '"' && text[k] != '\\')) {
                    *error = "only \\\" and \\\\ are escapes in a text";
                    return std::nullopt;
                }
            }
            value += text[k];
        }
        *error = "a text must end with its closing quote";
        return std::nullopt;
    }
    if (const auto n = WholeNumber<int32_t>(text)) return Variant::I4(*n);
    *error = text.empty() ? "set needs a value" : "bad value '" + std::string(text) + "'";
    return std::nullopt;
}

}  // namespace

std::optional<int32_t> DispIdText(std::string_view member) { return WholeNumber<int32_t>(member); }

ParsedLine ParseScriptLine(std::string_view line) {
    ParsedLine parsed;
    std::string_view rest = Trim(line);
    if (rest.empty() || rest.front() == '#') return parsed;
    const std::string_view verb = NextWord(rest);
    ScriptCommand command;
    if (SameName(verb, "set")) command.kind = CommandKind::Set;
    else if (SameName(verb, "get")) command.kind = CommandKind::Get;
    else if (SameName(verb, "call")) command.kind = CommandKind::Call;
    else if (SameName(verb, "wait")) command.kind = CommandKind::Wait;
    else {
        parsed.error = "unknown command '" + std::string(verb) + "' (set, get, call or wait)";
        return parsed;
    }
    const std::string_view member = NextWord(rest);
    if (!GoodMember(member)) {
        parsed.error = member.empty() ? "a member name is missing" : "bad member name '" + std::string(member) + "'";
        return parsed;
    }
    command.member = member;
    switch (command.kind) {
        case CommandKind::Set: {
            // NextWord trims only the edges of rest, so spaces inside a quoted text reach the
            // value unchanged.
            const auto value = ParseValue(rest, &parsed.error);
            if (!value) return parsed;
            command.value = *value;
            break;
        }
        case CommandKind::Wait: {
            // All of rest must be the number, so "5 s" is refused just like 0 or 3601.
            const auto seconds = WholeNumber<int>(rest);
            if (!seconds || *seconds < 1 || *seconds > kLongestWait) {
                parsed.error = "wait needs seconds from 1 to " + std::to_string(kLongestWait);
                return parsed;
            }
            command.seconds = *seconds;
            break;
        }
        default:
            if (!rest.empty()) {
                parsed.error = "unexpected '" + std::string(rest) + "' after the member";
                return parsed;
            }
    }
    parsed.command = std::move(command);
    return parsed;
}

}  // namespace zorocx
