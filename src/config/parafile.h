// The parameter-file engine: reads a sectioned text file described by the
// installed ConfigSchema into the schema's record arrays, and writes the
// arrays back as text. One schema is installed per process and one read or
// write runs at a time (the engine is not re-entrant).
//
// File syntax: lines of at most 255 characters; blank lines and lines whose
// first non-blank character is "#" are comments; "[Name]" opens a section or
// a record; "Key = value # comment" sets a field of the current record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_schema.h"

inline constexpr int kParaFileError = 1502;
inline constexpr int kFileOpenError = 103;
inline constexpr int kFileReadError = 105;
inline constexpr int kFileWriteError = 106;
// Bytes of the largest parameter file a reader takes: anything larger (or not
// a regular file, such as a link to a device) is refused before it is read.
inline constexpr std::int64_t kMaxParaFileSize = 64 * 1024 * 1024;
// A new configuration file: it carries passwords.
inline constexpr unsigned kConfigFileMode = 0600;

// Makes the schema the engine's current one; its section run-time parts are
// reset.
void ParaFile_Install(const ConfigSchema& schema);
const ConfigSchema* ParaFile_Schema();

// 0 when the whole file was read without an error; -1 otherwise, every error
// logged with its line number, and the schema's record freer run.
std::int32_t ReadTxtParaFile(const char* path);

// Template flag 0 writes every section and record from the arrays; 1 writes
// a template (one record per record type, default texts, only what is
// marked for templates). The file is replaced as a whole or not at all,
// keeping its owner and mode (a new one is 0600). 0, or -1 when it cannot be written.
std::int32_t WriteTxtParaFile(const char* path, std::int32_t templateFlag);

// The text that WriteTxtParaFile would write; false when a field cannot be
// represented in the file (a line break in a string).
bool ParaFile_Format(std::string& out, bool templateMode);

// One record of every record type, filled with the defaults; -1 when the
// allocator fails.
std::int32_t FillDefaultRecords();

// Resets the run-time part of every section (count 0, header line -1,
// offset -1); run by the record freers.
void ResetSections();

// Allocates count records of the size, zeroed (a count of 0 leaves the
// storage empty). -1 for a negative count or when memory runs out.
std::int32_t AllocConfigArray(ConfigArray& array, std::int32_t recordSize);

// --- lookups ---------------------------------------------------------------
// line points at "[": the section / record type of the current section whose
// name follows the bracket and is closed by "]"; -1 when none.
std::int32_t FindSectionByLine(const char* line);
std::int32_t FindRecordTypeByLine(std::int32_t section, const char* line);
// The first field of the record type whose key begins the line and is
// followed by a blank, a tab, "=" or the end; -1 when none.
std::int32_t FindFieldByKey(std::int32_t recordType, const char* line);
// The field's constraint row with that text / whose stored value equals the
// record's field; -1 when none.
std::int32_t FindValueByText(const FieldDef& field, std::string_view text);
std::int32_t FindValueByData(const FieldDef& field, const std::byte* record);

// --- fields ----------------------------------------------------------------
enum class ParseResult { Ok, TooLong, NotANumber, OutOfRange };
// Stores the text into the field by the field's type.
ParseResult ParaFile_ParseField(const FieldDef& field, std::byte* record, std::string_view text);
// Sign of (row's stored value - the record's field), by the field's type.
int ParaFile_CompareField(const FieldDef& field, const ValueDef& row, const std::byte* record);
// 0 inside the field's limits; -1 (logged) otherwise.
std::int32_t ParaFile_CheckLimits(const FieldDef& field, const std::byte* record);
// -1 (logged) when a record of the type from index "from" up to the current
// one holds the same bytes in the field.
std::int32_t CheckUniqueField(const FieldDef& field, const RecordDef& type, std::int32_t from);
// The field's value as the file shows it.
std::string ParaFile_FieldText(const FieldDef& field, const std::byte* record);

// Line number of the line being read.
std::int32_t ParaFile_LineNo();

// A decimal int32 that is the whole text but for blanks around it: a sign
// and digits. Trailing text, a fraction or no digits is NotANumber, digits
// beyond 32 bits OutOfRange; value is set only when Ok.
ParseResult ParseDecimalInt(std::string_view text, std::int32_t& value);
