// The description of one sectioned parameter file: its sections, record
// types, fields, value rows and comment lines, and the record arrays its
// records are read into. The parameter-file engine (parafile.h) reads and
// writes any file described this way; the node configuration and the client
// broker's files each have a schema of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// A check routine of a schema row: works on the record being read through its
// record type's current index; negative rejects.
using ConfigCheck = std::int32_t (*)();

// One record array of a configuration: zeroed storage for count records of
// the record size of the record types bound to it.
struct ConfigArray {
    std::unique_ptr<std::byte[]> data;
    std::int32_t count = 0;
    std::int32_t current = 0;
};

// The records of an array seen as their layout. The records are packed
// (alignment 1), so any byte address holds one.
template <class R>
std::span<R> Records(const ConfigArray& array) {
    static_assert(alignof(R) == 1, "configuration records are packed");
    if (!array.data || array.count <= 0) return {};
    return {reinterpret_cast<R*>(array.data.get()), static_cast<std::size_t>(array.count)};
}

struct SectionDef {
    std::string_view Name;       // between "[" and "]" of the header line
    std::string_view Comment;    // written behind the header
    char Template;               // 'Y': written into a template file
    std::int32_t Kind;           // 0 body, 1 named records, 2 records with sub-records
    std::int32_t RecordTypeCount;
    std::int32_t FirstRecordType;
    std::int32_t Mandatory;      // 1: the section must appear
    std::int32_t CommentCount;   // comment lines written before the header
    std::int32_t FirstComment;
    ConfigCheck CheckBefore;
    ConfigCheck CheckAfter;
};

struct RecordDef {
    std::string_view Name;       // empty for the body of a kind-0 section
    std::string_view Comment;
    char Template;
    std::int32_t Level;          // 0 body, 1 record, 2 sub-record of the record before
    std::int32_t RecordSize;
    std::int32_t FieldCount;
    std::int32_t FirstField;
    std::int32_t CommentCount;
    std::int32_t FirstComment;
    ConfigCheck CheckStart;
    ConfigCheck CheckEnd;
    ConfigArray* Array;          // count, current index and storage
};

// Field types.
inline constexpr char kFieldInt = 'I';
inline constexpr char kFieldHex = 'X';
inline constexpr char kFieldChar = 'C';   // declared with size 4, occupies one byte
inline constexpr char kFieldString = 'S';

// Constraints.
inline constexpr char kConstraintNone = 'N';
inline constexpr char kConstraintLimits = 'S';
inline constexpr char kConstraintValues = 'V';

struct FieldDef {
    std::string_view Key;
    std::string_view Comment;    // written behind the value
    char Template;
    bool Unique;                 // no two records of the type hold the same bytes
    char Type;
    std::int32_t Size;
    std::int32_t Offset;
    std::int32_t DefaultRow;
    char Constraint;
    std::int32_t RowCount;
    std::int32_t FirstRow;
    std::int32_t Required;
    ConfigCheck Check;           // after the field was read and stored
};

// Bytes of the record a field occupies.
constexpr std::int32_t FieldWidth(const FieldDef& field) {
    return field.Type == kFieldChar ? 1 : field.Size;
}

struct ValueDef {
    std::string_view Text;       // as written in the file
    std::string_view Value;      // as stored, parsed by the field's type
};

struct ConfigSchema {
    std::span<const SectionDef> Sections;
    std::span<const RecordDef> RecordTypes;
    std::span<const FieldDef> Fields;
    std::span<const ValueDef> Values;
    std::span<const std::string_view> CommentLines;
    std::int32_t (*AllocRecords)();
    std::int32_t (*FreeRecords)();
};
