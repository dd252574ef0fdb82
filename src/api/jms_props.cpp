// The property table and its getters: zor_get*Property and
// zor_propertyExists. The table is one block: per property the name, its
// type letter and its value (8 bytes, or a text for 'S'), so a string
// property's value can be handed out as a pointer into it.
#include "api/jms_props.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/handles.h"
#include "api/registration.h"

namespace {

// strchr also matches the string's terminator, so a zero type letter has to be ruled out
// separately.
bool HasValue(char type) { return std::strchr("BbsIlfdS", type) != nullptr && type != '\0'; }

// Stores the eight bytes in the machine's own order; FindJmsProperty copies them back with memcpy,
// as a word in the block need not be aligned.
void PutWord(std::string& block, std::uint64_t value) { block.append(reinterpret_cast<const char*>(&value), 8); }

// A property as found in the block. Only the member that fits the type letter is filled, the
// others stay zero; text points into the block and lives no longer than it.
struct Found {
    char type;
    std::int64_t integer;
    double real;
    const char* text;
};

// NoTable and NotFound are kept apart because the getters report them with different error codes.
enum class Lookup { NoTable, NotFound, Found };

// Walks the login's block for the property of that name.
Lookup FindJmsProperty(const ZOR_ID* id, std::string_view name, Found* found) {
    // A table without properties has a block of size 0 and ends as NotFound; only a handle without
    // a block gives NoTable.
    const HandleBlock block = LookupHandle(id->jmsproperty, HandleKind::JmsProps);
    if (block.data == nullptr) return Lookup::NoTable;
    const char* at = block.data;
    const char* end = block.data + block.size;
    // Entries follow each other without an index or padding, so each must be stepped over exactly
    // as KeepJmsProps wrote it. An 'I' property named "n" takes 11 bytes: two for the name and its
    // terminator, one for the letter, eight for the value. The bounds are tested only between
    // entries.
    while (at < end) {
        const std::string_view entry(at);
        at += entry.size() + 1;
        const char type = *at++;
        Found value{type, 0, 0, nullptr};
        // A letter that is neither 'S' nor in HasValue has no value bytes, so at already stands on
        // the next name.
        if (type == 'S') {
            value.text = at;
            at += std::strlen(at) + 1;
        } else if (HasValue(type)) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, 8);
            at += 8;
            if (type == 'f' || type == 'd')
                std::memcpy(&value.real, &word, 8);
            else
                value.integer = static_cast<std::int64_t>(word);
        }
        // Compared only after the value was read, since at has to move past it in either case.
        // With duplicate names the first one wins.
        if (entry == name) {
            *found = value;
            return Lookup::Found;
        }
    }
    return Lookup::NotFound;
}

// The common steps of the getters: the property of name, or -1 with the
// error set (result is zeroed for 803 and 804).
template <class T>
int GetProperty(ZOR_ID* id, const char* name, T* result, const char* call, Found* found) {
    // Without an id there is nowhere to put an error code, so the call just returns -1.
    if (id == nullptr) return -1;
    if (name == nullptr) return ApiFail(id, kZorErrArg, "%s: name is NULL!", call);
    if (result == nullptr) return ApiFail(id, kZorErrArg, "%s: result is NULL!", call);
    if (CheckCallLogin(id, call) != 0) return -1;
    switch (FindJmsProperty(id, name, found)) {
        // Unlike an unknown name or a wrong type, a missing table leaves *result as the caller had
        // it.
        case Lookup::NoTable: return ApiFail(id, kZorErrJmsNoProps, "message property is null");
        case Lookup::NotFound:
            *result = T{};
            return ApiFail(id, kZorErrJmsName, "%s: jms message's property name is not found", call);
        case Lookup::Found: return 0;
    }
    return -1;
}

// Zeroes the result before failing, so a caller that ignores the return value sees 0 or a null
// pointer and no stale value.
template <class T>
int WrongType(ZOR_ID* id, T* result, const char* call) {
    *result = T{};
    return ApiFail(id, kZorErrJmsType, "%s: jms message's type is wrong", call);
}

// A numeric getter: the letters taken as they are (value gives the number
// of a found property), 'S' as a decimal number (parse).
template <class T, class Value, class Parse>
int GetNumber(ZOR_ID* id, const char* name, T* result, const char* call, std::string_view letters, Value value,
              Parse parse) {
    Found found{};
    if (GetProperty(id, name, result, call, &found) != 0) return -1;
    // A text is converted whatever letters the getter accepts. strtoll and strtod stop at the
    // first character that does not fit, so "12ab" gives 12 and "ab" gives 0 with success.
    if (found.type == 'S') {
        *result = static_cast<T>(parse(found.text));
        return 0;
    }
    if (letters.find(found.type) == std::string_view::npos) return WrongType(id, result, call);
    *result = static_cast<T>(value(found));
    return 0;
}

// The integer getters differ only in the result type and in letters, which lists the types that
// fit into it.
template <class T>
int GetIntegral(ZOR_ID* id, const char* name, T* result, const char* call, std::string_view letters) {
    return GetNumber(
        id, name, result, call, letters, [](const Found& f) { return f.integer; },
        [](const char* text) { return std::strtoll(text, nullptr, 10); });
}

// Reads the real member, so letters may hold only 'f' and 'd'; the integer types leave it at 0.
template <class T>
int GetReal(ZOR_ID* id, const char* name, T* result, const char* call, std::string_view letters) {
    return GetNumber(
        id, name, result, call, letters, [](const Found& f) { return f.real; },
        [](const char* text) { return std::strtod(text, nullptr); });
}

}  // namespace

int KeepJmsProps(ZOR_ID* id, const std::vector<JmsProperty>& props) {
    std::string block;
    for (const JmsProperty& p : props) {
        // Copied up to the first zero byte, terminator included. A name with a zero byte inside
        // would otherwise end early in FindJmsProperty and throw off the walk through all later
        // entries.
        block.append(p.name.c_str(), std::strlen(p.name.c_str()) + 1);
        block.push_back(p.type);
        if (p.type == 'S') {
            block.append(p.text.c_str(), std::strlen(p.text.c_str()) + 1);
        } else if (p.type == 'f' || p.type == 'd') {
            // The double's bits are stored unchanged; an 'f' value was already widened to double
            // by the parser.
            std::uint64_t word = 0;
            std::memcpy(&word, &p.real, 8);
            PutWord(block, word);
        } else if (HasValue(p.type)) {
            PutWord(block, static_cast<std::uint64_t>(p.integer));
        }
    }
    // The new block is assembled before the old table goes. If the allocation below fails, the
    // login is left without a table and the getters report that.
    DropJmsProps(id);
    HandleBlock kept;
    // A table without properties still exists: its lookups find nothing.
    id->jmsproperty = NewHandle(HandleKind::JmsProps, block.size(), &kept);
    if (id->jmsproperty == 0) return ApiFail(id, kZorErrMemory, "zor_jmstobuf: malloc fail!");
    if (!block.empty()) std::memcpy(kept.data, block.data(), block.size());
    return 0;
}

// Clears the handle as well, so later lookups do not use the freed block. Pointers handed out by
// zor_getStringProperty end here too.
void DropJmsProps(ZOR_ID* id) {
    FreeHandle(id->jmsproperty, HandleKind::JmsProps);
    id->jmsproperty = 0;
}

// Takes the types that fit into 32 bits without loss; 'l' is refused even when its value is small.
extern "C" int zor_getIntProperty(ZOR_ID* id, const char* name, int32_t* result) {
    return GetIntegral(id, name, result, "zor_getIntProperty", "Ibs");
}

// The result is 32 bits wide although the type is long; the parser has already reduced 'l' to its
// low 32 bits.
extern "C" int zor_getLongProperty(ZOR_ID* id, const char* name, int32_t* result) {
    return GetIntegral(id, name, result, "zor_getLongProperty", "Ilbs");
}

extern "C" int zor_getShortProperty(ZOR_ID* id, const char* name, int16_t* result) {
    return GetIntegral(id, name, result, "zor_getShortProperty", "sb");
}

extern "C" int zor_getByteProperty(ZOR_ID* id, const char* name, signed char* result) {
    return GetIntegral(id, name, result, "zor_getByteProperty", "b");
}

// A 'd' property is refused here, whereas the double getter also accepts 'f'.
extern "C" int zor_getFloatProperty(ZOR_ID* id, const char* name, float* result) {
    return GetReal(id, name, result, "zor_getFloatProperty", "f");
}

extern "C" int zor_getDoubleProperty(ZOR_ID* id, const char* name, double* result) {
    return GetReal(id, name, result, "zor_getDoubleProperty", "df");
}

extern "C" int zor_getBooleanProperty(ZOR_ID* id, const char* name, int32_t* result) {
    Found found{};
    if (GetProperty(id, name, result, "zor_getBooleanProperty", &found) != 0) return -1;
    // Only the exact lower-case text "true" counts as 1; "TRUE" and "1" give 0, still with
    // success.
    if (found.type == 'S') {
        *result = std::strcmp(found.text, "true") == 0 ? 1 : 0;
        return 0;
    }
    if (found.type != 'B') return WrongType(id, result, "zor_getBooleanProperty");
    *result = found.integer != 0 ? 1 : 0;
    return 0;
}

// Hands out a pointer into the property table, not a copy: the caller must not free it, and it
// ends when the table is replaced or dropped. Other types are not converted to text.
extern "C" int zor_getStringProperty(ZOR_ID* id, const char* name, char** result) {
    Found found{};
    if (GetProperty(id, name, result, "zor_getStringProperty", &found) != 0) return -1;
    if (found.type != 'S') return WrongType(id, result, "zor_getStringProperty");
    *result = const_cast<char*>(found.text);
    return 0;
}

extern "C" int zor_propertyExists(ZOR_ID* id, const char* name) {
    if (id == nullptr) return -1;
    if (name == nullptr) return ApiFail(id, kZorErrArg, "zor_propertyExists: name is NULL!");
    if (CheckCallLogin(id, "zor_propertyExists") != 0) return -1;
    Found found{};
    switch (FindJmsProperty(id, name, &found)) {
        case Lookup::NoTable: return ApiFail(id, kZorErrJmsNoProps, "zor_propertyExists: message property is NULL");
        // Sets the code without the text that ApiFail takes, as a missing property is an ordinary
        // answer to this question.
        case Lookup::NotFound: return ApiErr(id, kZorErrJmsName);  // "no", with the code of an unknown name
        case Lookup::Found: return 0;
    }
    return -1;
}
