// The engine's state, lookups and field routines.
#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "config/config_log.h"
#include "config/parafile.h"
#include "config/parafile_state.h"

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters, so it lasts only as long as they do. Text
// that is all blanks comes back empty.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Hexadecimal that is the whole text but for blanks around it: a sign, an
// optional "0x", hex digits. Beyond 32 bits is out of range.
ParseResult ParseHexInt(std::string_view text, std::int32_t& value) {
    text = TrimBlanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix needs both characters, so a lone "0" stays a digit. After "0x" alone nothing is
    // left, and the next check answers NotANumber.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    if (i == text.size()) return ParseResult::NotANumber;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return ParseResult::NotANumber;
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps the 64-bit sum from wrapping: before a step it is at most
        // 0xffffffff, and times 16 plus 15 still fits.
        if (magnitude > 0xffffffffULL) return ParseResult::OutOfRange;
    }
    auto bits = static_cast<std::uint32_t>(magnitude);
    // Negation is done on unsigned bits, where wrapping is defined. "-1" becomes 0xffffffff and is
    // stored as -1, the same value that "ffffffff" gives.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return ParseResult::Ok;
}

std::int32_t LoadInt(const std::byte* record, const FieldDef& field) {
    std::int32_t v;
    // Copying the bytes avoids any demand on alignment at the field's offset. Four bytes are read
    // whatever Size the field declares, and StoreInt writes the same four.
    std::memcpy(&v, record + field.Offset, sizeof v);
    return v;
}

void StoreInt(std::byte* record, const FieldDef& field, std::int32_t v) {
    std::memcpy(record + field.Offset, &v, sizeof v);
}

// The view points into the record itself. The scan stops at Size, so a field filled to its last
// byte without a NUL is still read within its bounds.
std::string_view StoredString(const std::byte* record, const FieldDef& field) {
    const char* text = reinterpret_cast<const char*>(record + field.Offset);
    return {text, strnlen(text, static_cast<std::size_t>(field.Size))};
}

// Comparing instead of subtracting avoids overflow for values far apart, such as the smallest
// int32 and 1.
template <class T>
int Sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Requiring "]" right after the name stops a name from matching a longer one that begins with it.
// The index stays within the line because strncmp has already matched every character before it.
bool NameClosedAt(const char* line, std::string_view name) {
    // line points at "[".
    return !name.empty() && std::strncmp(line + 1, name.data(), name.size()) == 0 &&
           line[1 + name.size()] == ']';
}

}  // namespace

// Created on the first call and shared by the lookups, the field routines and the reader; nothing
// here locks it.
ParaFileState& ParaFile() {
    static ParaFileState state;
    return state;
}

// Only the address of the schema is kept, so the schema must outlive its use by the engine. The
// run-time sections and the given flags are sized to match its tables, so one index serves both
// the table and its run-time part.
void ParaFile_Install(const ConfigSchema& schema) {
    ParaFileState& st = ParaFile();
    st.schema = &schema;
    st.sections.assign(schema.Sections.size(), SectionRun{});
    st.given.assign(schema.Fields.size(), 0);
}

const ConfigSchema* ParaFile_Schema() { return ParaFile().schema; }

void ResetSections() {
    for (SectionRun& run : ParaFile().sections) run = SectionRun{};
}

std::int32_t AllocConfigArray(ConfigArray& array, std::int32_t recordSize) {
    // Old storage goes first, so after a failure the array holds no records, though its count is
    // left as it was.
    array.data.reset();
    if (array.count < 0 || recordSize <= 0) return -1;
    if (array.count == 0) return 0;
    // Both factors are widened before multiplying; 100000 records of 50000 bytes would overflow a
    // 32-bit product.
    auto bytes = static_cast<std::size_t>(array.count) * static_cast<std::size_t>(recordSize);
    try {
        array.data = std::make_unique<std::byte[]>(bytes);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Null means that there is no such record: no array, nothing allocated, or an index outside 0 to
// count - 1. BeginRecord in the reader relies on this to stop before writing past the array.
std::byte* RecordAt(const RecordDef& type, std::int32_t index) {
    ConfigArray* array = type.Array;
    if (!array || !array->data || index < 0 || index >= array->count) return nullptr;
    return array->data.get() + static_cast<std::size_t>(index) * static_cast<std::size_t>(type.RecordSize);
}

std::int32_t ParaFile_LineNo() { return ParaFile().line; }

// --- lookups -------------------------------------------------------------------

std::int32_t FindSectionByLine(const char* line) {
    const ConfigSchema* schema = ParaFile().schema;
    if (!schema || line[0] != '[') return -1;
    for (std::size_t i = 0; i < schema->Sections.size(); ++i)
        if (NameClosedAt(line, schema->Sections[i].Name)) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t FindRecordTypeByLine(std::int32_t section, const char* line) {
    const ConfigSchema* schema = ParaFile().schema;
    if (!schema || line[0] != '[' || section < 0 || section >= static_cast<std::int32_t>(schema->Sections.size()))
        return -1;
    // A section's record types are one contiguous run of the table. Only that run is searched, so
    // another section's record names do not match, and the index returned is for the whole table.
    const SectionDef& s = schema->Sections[static_cast<std::size_t>(section)];
    for (std::int32_t t = s.FirstRecordType; t < s.FirstRecordType + s.RecordTypeCount; ++t)
        if (NameClosedAt(line, schema->RecordTypes[static_cast<std::size_t>(t)].Name)) return t;
    return -1;
}

std::int32_t FindFieldByKey(std::int32_t recordType, const char* line) {
    const ConfigSchema* schema = ParaFile().schema;
    if (!schema || recordType < 0) return -1;
    const RecordDef& type = schema->RecordTypes[static_cast<std::size_t>(recordType)];
    for (std::int32_t f = type.FirstField; f < type.FirstField + type.FieldCount; ++f) {
        std::string_view key = schema->Fields[static_cast<std::size_t>(f)].Key;
        // A key that is only a prefix of the word on the line must not end the search. With keys
        // "Port" and "PortMax", the line "PortMax = 5" passes strncmp for "Port", but the next
        // character is "M", so the loop goes on to the longer key.
        if (std::strncmp(line, key.data(), key.size()) != 0) continue;
        char next = line[key.size()];
        if (next == '\0' || next == '=' || IsBlank(next)) return f;
    }
    return -1;
}

std::int32_t FindValueByText(const FieldDef& field, std::string_view text) {
    const ConfigSchema* schema = ParaFile().schema;
    if (!schema) return -1;
    // The match is exact, including case. The reader takes the row found here and parses its
    // Value, not its Text, into the record.
    for (std::int32_t r = field.FirstRow; r < field.FirstRow + field.RowCount; ++r)
        if (schema->Values[static_cast<std::size_t>(r)].Text == text) return r;
    return -1;
}

// The reverse of FindValueByText, used when a field is shown as text. If two rows store the same
// value, the earlier one wins.
std::int32_t FindValueByData(const FieldDef& field, const std::byte* record) {
    const ConfigSchema* schema = ParaFile().schema;
    if (!schema) return -1;
    for (std::int32_t r = field.FirstRow; r < field.FirstRow + field.RowCount; ++r)
        if (ParaFile_CompareField(field, schema->Values[static_cast<std::size_t>(r)], record) == 0) return r;
    return -1;
}

// --- fields --------------------------------------------------------------------

ParseResult ParseDecimalInt(std::string_view text, std::int32_t& value) {
    text = TrimBlanks(text);
    // from_chars takes a minus but no plus; a plus must lead digits.
    if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
    // Parsing into a local leaves the caller's value untouched on every failure.
    std::int32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc::result_out_of_range) {
        // Out of range only when the rest is digits too: "99999999999x" is no number.
        const char* p = end;
        while (p < text.data() + text.size() && *p >= '0' && *p <= '9') ++p;
        return p == text.data() + text.size() ? ParseResult::OutOfRange : ParseResult::NotANumber;
    }
    // Empty text fails through the error code, while "12x" and "1.5" parse a leading number and
    // fail because characters remain.
    if (error != std::errc{} || end != text.data() + text.size()) return ParseResult::NotANumber;
    value = parsed;
    return ParseResult::Ok;
}

// The field changes only when the result is Ok; otherwise it keeps its earlier bytes. Limits,
// uniqueness and value lists are not looked at here, so callers apply those themselves.
ParseResult ParaFile_ParseField(const FieldDef& field, std::byte* record, std::string_view text) {
    switch (field.Type) {
    case kFieldChar: {
        std::string_view t = TrimBlanks(text);
        // One byte, whatever size the schema declares: the byte after it
        // belongs to the next field.
        record[field.Offset] = static_cast<std::byte>(t.empty() ? '\0' : t.front());
        return ParseResult::Ok;
    }
    case kFieldInt: {
        std::int32_t v = 0;
        const ParseResult read = ParseDecimalInt(text, v);
        if (read == ParseResult::Ok) StoreInt(record, field, v);
        return read;
    }
    case kFieldHex: {
        std::int32_t v = 0;
        const ParseResult read = ParseHexInt(text, v);
        if (read == ParseResult::Ok) StoreInt(record, field, v);
        return read;
    }
    case kFieldString: {
        std::string_view t = TrimBlanks(text);
        // Size includes the closing NUL: a field of Size 16 takes at most 15 characters. Longer
        // text is refused rather than cut.
        if (field.Size <= 0 || t.size() > static_cast<std::size_t>(field.Size - 1)) return ParseResult::TooLong;
        // The whole field is cleared, not just terminated, because the uniqueness checks compare
        // raw bytes and leftovers after the NUL would make equal strings differ.
        std::memset(record + field.Offset, 0, static_cast<std::size_t>(field.Size));
        std::memcpy(record + field.Offset, t.data(), t.size());
        return ParseResult::Ok;
    }
    default:
        return ParseResult::OutOfRange;
    }
}

// The row is the left operand: a row of 10 against a stored 5 gives 1, and against a stored 12
// gives -1. ParaFile_CheckLimits depends on this direction.
int ParaFile_CompareField(const FieldDef& field, const ValueDef& row, const std::byte* record) {
    switch (field.Type) {
    case kFieldChar: {
        auto rowChar = static_cast<unsigned char>(row.Value.empty() ? '\0' : row.Value.front());
        return Sign(rowChar, std::to_integer<unsigned char>(record[field.Offset]));
    }
    case kFieldInt:
    case kFieldHex: {
        std::int32_t rowValue = 0;
        if (field.Type == kFieldInt) ParseDecimalInt(row.Value, rowValue);
        else ParseHexInt(row.Value, rowValue);
        // Hex fields are compared as signed numbers too, so a stored ffffffff counts as -1 and
        // lies below 0.
        return Sign(rowValue, LoadInt(record, field));
    }
    case kFieldString: {
        std::string_view stored = StoredString(record, field);
        auto a = reinterpret_cast<const unsigned char*>(row.Value.data());
        auto b = reinterpret_cast<const unsigned char*>(stored.data());
        // Bytes are ordered as unsigned, and a string sorts before any longer one that it begins:
        // "ab" comes before "abc".
        auto order = std::lexicographical_compare_three_way(a, a + row.Value.size(), b, b + stored.size());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    default:
        // Never 0, so FindValueByData cannot match a row for an unknown type.
        return 1;
    }
}

std::int32_t ParaFile_CheckLimits(const FieldDef& field, const std::byte* record) {
    const ConfigSchema* schema = ParaFile().schema;
    if (!schema || field.Constraint != kConstraintLimits || field.RowCount < 1) return 0;
    const ValueDef& low = schema->Values[static_cast<std::size_t>(field.FirstRow)];
    // Both limits are inclusive. With rows 1 and 10, a stored 0 gives 1 here and is refused, a
    // stored 11 gives -1 against the high row, and 1 and 10 pass. An empty Text in the low row
    // means no lower limit.
    if (!low.Text.empty() && ParaFile_CompareField(field, low, record) > 0) {
        ParaFileErr(kParaFileError);
        LogRefusal("line=%d, value < LOW_LIMIT(%.*s), field [%.*s]", ParaFile().line,
                   static_cast<int>(low.Text.size()), low.Text.data(), static_cast<int>(field.Key.size()),
                   field.Key.data());
        // The refused value stays in the record, and the error is not counted here; ParseLine in
        // the reader adds it to the error count.
        return -1;
    }
    if (field.RowCount == 2) {
        const ValueDef& high = schema->Values[static_cast<std::size_t>(field.FirstRow) + 1];
        if (ParaFile_CompareField(field, high, record) < 0) {
            ParaFileErr(kParaFileError);
            LogRefusal("line=%d, value > HIGH_LIMIT(%.*s), field [%.*s]", ParaFile().line,
                       static_cast<int>(high.Text.size()), high.Text.data(), static_cast<int>(field.Key.size()),
                       field.Key.data());
            return -1;
        }
    }
    return 0;
}

std::int32_t CheckUniqueField(const FieldDef& field, const RecordDef& type, std::int32_t from) {
    if (!type.Array) return 0;
    std::int32_t current = type.Array->current;
    const std::byte* mine = RecordAt(type, current);
    if (!mine) return 0;
    auto width = static_cast<std::size_t>(FieldWidth(field));
    // The current record is left out, so it never collides with itself. A caller can limit the
    // check to a group by passing the group's first index; a negative one starts at 0.
    for (std::int32_t i = std::max(from, 0); i < current; ++i) {
        const std::byte* other = RecordAt(type, i);
        if (other && std::memcmp(other + field.Offset, mine + field.Offset, width) == 0) {
            ParaFileErr(kParaFileError);
            LogRefusal("line=%d, value already exist, seq=%d", ParaFile().line, i);
            return -1;
        }
    }
    return 0;
}

std::string ParaFile_FieldText(const FieldDef& field, const std::byte* record) {
    const ConfigSchema* schema = ParaFile().schema;
    if (field.Constraint == kConstraintValues) {
        std::int32_t row = FindValueByData(field, record);
        // Returned as ordinary text when the stored value matches no row of the list; callers get
        // no other signal.
        if (row < 0 || !schema) return "ERROR!";
        return std::string(schema->Values[static_cast<std::size_t>(row)].Text);
    }
    switch (field.Type) {
    case kFieldChar: {
        char c = std::to_integer<char>(record[field.Offset]);
        // A NUL byte is shown as empty text, not as a one-character string holding NUL.
        return c ? std::string(1, c) : std::string();
    }
    case kFieldInt:
        return std::to_string(LoadInt(record, field));
    case kFieldHex: {
        char buf[16];
        // Printed unsigned and without "0x": -1 appears as "ffffffff", which ParseHexInt reads
        // back as -1. Eight digits and the NUL fit the buffer.
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(LoadInt(record, field)));
        return buf;
    }
    case kFieldString:
        return std::string(StoredString(record, field));
    default:
        return "ERROR!";
    }
}

std::int32_t FillDefaultRecords() {
    ParaFileState& st = ParaFile();
    const ConfigSchema* schema = st.schema;
    if (!schema) return -1;
    // This check runs over all types before any count is changed, so a refusal leaves the loaded
    // configuration as it was.
    for (const RecordDef& type : schema->RecordTypes)
        if (type.Array && type.Array->data) return -1;  // a configuration is loaded
    for (const RecordDef& type : schema->RecordTypes) {
        if (!type.Array) continue;
        // Counts must be set before AllocRecords, which sizes the arrays from them. Setting 1
        // instead of adding 1 keeps a single record where two record types share an array, as the
        // system and self-node types do.
        type.Array->count = 1;
        type.Array->current = 0;
    }
    if (schema->AllocRecords() != 0) return -1;
    for (const RecordDef& type : schema->RecordTypes) {
        std::byte* record = RecordAt(type, 0);
        if (!record) continue;
        for (std::int32_t f = type.FirstField; f < type.FirstField + type.FieldCount; ++f) {
            const FieldDef& field = schema->Fields[static_cast<std::size_t>(f)];
            // The default row's Value is the stored form, so no value-list lookup is needed.
            // Limits and check hooks are not run on defaults here.
            ParaFile_ParseField(field, record, schema->Values[static_cast<std::size_t>(field.DefaultRow)].Value);
        }
    }
    return 0;
}
