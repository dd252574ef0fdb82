// The parameter-file engine's process-wide state, shared by its reader,
// writer and field routines.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config_schema.h"

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct SectionRun {
    std::int32_t count = 0;       // records counted by pass 1
    std::int32_t headerLine = -1; // -1: the section was not seen
    long offset = -1;             // file offset of the line after the header
};

inline constexpr std::size_t kParaLineSize = 256;  // 255 characters and a NUL

struct ParaFileState {
    const ConfigSchema* schema = nullptr;
    std::vector<SectionRun> sections;
    std::vector<std::uint8_t> given;  // per field row: read for the current record
    // Per unique field row: the values given so far, with their record index.
    std::unordered_map<std::int32_t, std::unordered_map<std::string, std::int32_t>> uniques;

    FilePtr file;
    std::int32_t line = 0;
    std::int32_t errors = 0;
    std::int32_t section = -1;
    std::int32_t recordType = -1;
    std::array<char, kParaLineSize> lineBuf{};
    bool pushedBack = false;
    std::int32_t fieldRow = -1;
};

ParaFileState& ParaFile();

// Address of record index of the record type's array; null when out of range.
std::byte* RecordAt(const RecordDef& type, std::int32_t index);
