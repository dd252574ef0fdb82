// Builds a schema's flat field and value tables at compile time from one
// line per field, so that a field's default and constraint rows are written
// next to it and its row numbers cannot drift.
//
// Row layout per field: its default row first, then its constraint rows (a
// value-list field's default row repeats the listed row it names).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "config/config_schema.h"

struct FieldSpec {
    std::string_view Key;
    char Type;
    std::int32_t Size;
    std::int32_t Offset;
    std::string_view Default;            // the default row's text
    char Constraint = kConstraintNone;
    std::array<ValueDef, 6> Rows{};      // limits (low, high) or value list
    std::int32_t RowCount = 0;
    std::string_view Flags;              // U unique, R required, T template
    std::string_view Comment;
    ConfigCheck Check = nullptr;
};

constexpr bool HasFlag(std::string_view flags, char flag) {
    return flags.find(flag) != std::string_view::npos;
}

// Field kinds, in the words of the schema tables.
constexpr FieldSpec IntField(std::string_view key, std::int32_t offset, std::string_view def,
                             std::string_view flags, std::string_view comment,
                             ConfigCheck check = nullptr) {
    return {key, kFieldInt, 4, offset, def, kConstraintNone, {}, 0, flags, comment, check};
}

constexpr FieldSpec HexField(std::string_view key, std::int32_t offset, std::string_view def,
                             std::string_view flags, std::string_view comment) {
    return {key, kFieldHex, 4, offset, def, kConstraintNone, {}, 0, flags, comment, nullptr};
}

// low "" means no low limit; high "" means no high limit.
constexpr FieldSpec LimitField(std::string_view key, std::int32_t offset, std::string_view def,
                               std::string_view low, std::string_view high,
                               std::string_view flags, std::string_view comment) {
    FieldSpec f{key, kFieldInt, 4, offset, def, kConstraintLimits, {}, 1, flags, comment, nullptr};
    f.Rows[0] = {low, low};
    if (!high.empty()) {
        f.Rows[1] = {high, high};
        f.RowCount = 2;
    }
    return f;
}

constexpr FieldSpec StringField(std::string_view key, std::int32_t size, std::int32_t offset,
                                std::string_view def, std::string_view flags,
                                std::string_view comment, ConfigCheck check = nullptr) {
    return {key, kFieldString, size, offset, def, kConstraintNone, {}, 0, flags, comment, check};
}

// type kFieldInt (4 bytes) or kFieldChar (one byte, declared as 4).
constexpr FieldSpec ValueField(std::string_view key, char type, std::int32_t offset,
                               std::string_view def, std::initializer_list<ValueDef> rows,
                               std::string_view flags, std::string_view comment) {
    FieldSpec f{key, type, 4, offset, def, kConstraintValues, {}, 0, flags, comment, nullptr};
    for (const ValueDef& row : rows) f.Rows[static_cast<std::size_t>(f.RowCount++)] = row;
    return f;
}

template <std::size_t N>
constexpr std::size_t ValueRowCount(const std::array<FieldSpec, N>& specs) {
    std::size_t rows = 0;
    for (const FieldSpec& f : specs) rows += 1 + static_cast<std::size_t>(f.RowCount);
    return rows;
}

// The value a field stores for its default text: a listed row's value for a
// value-list field, the text itself otherwise.
constexpr std::string_view DefaultValue(const FieldSpec& f) {
    if (f.Constraint != kConstraintValues) return f.Default;
    for (std::int32_t i = 0; i < f.RowCount; ++i)
        if (f.Rows[static_cast<std::size_t>(i)].Text == f.Default) return f.Rows[static_cast<std::size_t>(i)].Value;
    return {};
}

template <std::size_t Rows, std::size_t N>
constexpr std::array<ValueDef, Rows> BuildValueRows(const std::array<FieldSpec, N>& specs) {
    std::array<ValueDef, Rows> rows{};
    std::size_t next = 0;
    for (const FieldSpec& f : specs) {
        rows[next++] = {f.Default, DefaultValue(f)};
        for (std::int32_t i = 0; i < f.RowCount; ++i) rows[next++] = f.Rows[static_cast<std::size_t>(i)];
    }
    return rows;
}

template <std::size_t N>
constexpr std::array<FieldDef, N> BuildFieldRows(const std::array<FieldSpec, N>& specs) {
    std::array<FieldDef, N> fields{};
    std::int32_t row = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const FieldSpec& f = specs[i];
        fields[i] = FieldDef{f.Key,
                             f.Comment,
                             HasFlag(f.Flags, 'T') ? 'Y' : 'N',
                             HasFlag(f.Flags, 'U'),
                             f.Type,
                             f.Size,
                             f.Offset,
                             row,
                             f.Constraint,
                             f.RowCount,
                             f.RowCount > 0 ? row + 1 : 0,
                             HasFlag(f.Flags, 'R') ? 1 : 0,
                             f.Check};
        row += 1 + f.RowCount;
    }
    return fields;
}

// Compile-time sanity of a finished schema: record types cover the field
// table in order, every field lies inside its record, every value-list
// default names a listed row.
template <std::size_t S, std::size_t R, std::size_t F>
constexpr bool SchemaIsConsistent(const std::array<SectionDef, S>& sections,
                                  const std::array<RecordDef, R>& records,
                                  const std::array<FieldSpec, F>& fields) {
    std::int32_t nextField = 0;
    for (const RecordDef& r : records) {
        if (r.FirstField != nextField) return false;
        for (std::int32_t i = r.FirstField; i < r.FirstField + r.FieldCount; ++i) {
            const FieldSpec& f = fields[static_cast<std::size_t>(i)];
            std::int32_t width = f.Type == kFieldChar ? 1 : f.Size;
            if (f.Offset < 0 || f.Offset + width > r.RecordSize) return false;
            if (f.Constraint == kConstraintValues && DefaultValue(f).empty()) return false;
            if (f.Type == kFieldString && static_cast<std::int32_t>(f.Default.size()) >= f.Size) return false;
        }
        nextField += r.FieldCount;
    }
    if (nextField != static_cast<std::int32_t>(F)) return false;
    std::int32_t nextType = 0;
    for (const SectionDef& s : sections) {
        if (s.FirstRecordType != nextType) return false;
        nextType += s.RecordTypeCount;
    }
    return nextType == static_cast<std::int32_t>(R);
}
