// Reading a parameter file in two passes: pass 1 finds the sections and
// counts the records so that the arrays can be allocated; pass 2 parses the
// sections in schema order, so that a check may rely on every earlier
// section being complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "config/config_log.h"
#include "config/parafile.h"
#include "config/parafile_state.h"
#include "public/text.h"

namespace {

// Longest first word of a value-list field.
constexpr int kMaxValueWord = 60;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const SectionDef& SectionRow(const ParaFileState& st, std::int32_t s) {
    return st.schema->Sections[static_cast<std::size_t>(s)];
}
const RecordDef& TypeRow(const ParaFileState& st, std::int32_t t) {
    return st.schema->RecordTypes[static_cast<std::size_t>(t)];
}
const FieldDef& FieldRow(const ParaFileState& st, std::int32_t f) {
    return st.schema->Fields[static_cast<std::size_t>(f)];
}

// Counts one error, logged with the current line number.
template <class... Args>
void LineError(ParaFileState& st, const char* format, Args... args) {
    ++st.errors;
    ParaFileErr(kParaFileError);
    LogRefusal(format, st.line, args...);
}

// Next line into the line buffer: the pushed-back one, or one read from the
// file (at most 255 characters; a longer physical line continues as the next
// line). Trailing CR and LF are dropped.
bool ReadLine(ParaFileState& st) {
    if (st.pushedBack) {
        st.pushedBack = false;
        return true;
    }
    if (!std::fgets(st.lineBuf.data(), static_cast<int>(st.lineBuf.size()), st.file.get())) return false;
    ++st.line;
    std::size_t n = std::strlen(st.lineBuf.data());
    while (n > 0 && (st.lineBuf[n - 1] == '\n' || st.lineBuf[n - 1] == '\r')) st.lineBuf[--n] = '\0';
    return true;
}

// The first non-blank character of a line that is not a comment; null for
// comments and empty lines.
char* Content(ParaFileState& st) { return CheckLineNull(st.lineBuf.data()); }

// --- pass 1 ----------------------------------------------------------------

void CountSectionLine(ParaFileState& st, const char* line) {
    std::int32_t s = FindSectionByLine(line);
    if (s >= 0) {
        SectionRun& run = st.sections[static_cast<std::size_t>(s)];
        if (run.headerLine >= 0) {
            LineError(st, "line=%d, SECTION already define");
            return;
        }
        run.headerLine = st.line;
        run.offset = std::ftell(st.file.get());
        st.section = s;
        const SectionDef& def = SectionRow(st, s);
        if (def.Kind == 0) {
            run.count = 1;
            if (ConfigArray* array = TypeRow(st, def.FirstRecordType).Array) array->count = 1;
        }
        return;
    }
    if (st.section < 0) {
        LineError(st, "line=%d, not define SECTION");
        return;
    }
    std::int32_t t = FindRecordTypeByLine(st.section, line);
    if (t < 0) {
        LineError(st, "line=%d, unknow SECTION or RECORD name");
        return;
    }
    ++st.sections[static_cast<std::size_t>(st.section)].count;
    if (ConfigArray* array = TypeRow(st, t).Array) ++array->count;
}

bool CountPass(ParaFileState& st) {
    std::int32_t before = st.errors;
    while (ReadLine(st)) {
        const char* line = Content(st);
        if (!line) continue;
        if (*line == '[') CountSectionLine(st, line);
        else if (st.section < 0) LineError(st, "line=%d, not define SECTION");
    }
    for (std::size_t s = 0; s < st.sections.size(); ++s) {
        const SectionDef& def = st.schema->Sections[s];
        if (st.sections[s].headerLine >= 0) continue;
        if (def.Mandatory == 1) {
            ++st.errors;
            ParaFileErr(kParaFileError);
            LogRefusal("SECTION [%.*s] must define", static_cast<int>(def.Name.size()), def.Name.data());
        }
        // An absent body section still gets one record with its defaults.
        if (def.Kind == 0)
            if (ConfigArray* array = TypeRow(st, def.FirstRecordType).Array; array && array->count == 0)
                array->count = 1;
    }
    return st.errors == before;
}

// --- pass 2 ----------------------------------------------------------------

bool BeginRecord(ParaFileState& st) {
    const RecordDef& type = TypeRow(st, st.recordType);
    if (!RecordAt(type, type.Array ? type.Array->current : -1)) {
        // Pass 1 counted fewer records than pass 2 finds: never write past
        // the array.
        LineError(st, "line=%d, record array overflow");
        return false;
    }
    if (type.CheckStart && type.CheckStart() < 0) {
        ++st.errors;
        return false;
    }
    for (std::int32_t f = type.FirstField; f < type.FirstField + type.FieldCount; ++f)
        st.given[static_cast<std::size_t>(f)] = 0;
    return true;
}

// A unique field's value against the values given before (a hash lookup,
// so that large files load in linear time).
bool FirstOfItsValue(ParaFileState& st, std::int32_t f, const FieldDef& field, const std::byte* record) {
    std::string value(reinterpret_cast<const char*>(record + field.Offset), static_cast<std::size_t>(FieldWidth(field)));
    const RecordDef& type = TypeRow(st, st.recordType);
    auto [at, fresh] = st.uniques[f].emplace(std::move(value), type.Array->current);
    if (fresh) return true;
    ParaFileErr(kParaFileError);
    LogRefusal("line=%d, value already exist, seq=%d", st.line, at->second);
    return false;
}

void ParseLine(ParaFileState& st, char* line) {
    std::int32_t f = FindFieldByKey(st.recordType, line);
    if (f < 0) {
        LineError(st, "line=%d, field key unknow");
        return;
    }
    st.fieldRow = f;
    const FieldDef& field = FieldRow(st, f);
    const RecordDef& type = TypeRow(st, st.recordType);
    std::byte* record = RecordAt(type, type.Array->current);

    if (char* hash = std::strchr(line, '#')) *hash = '\0';
    std::string_view rest(line + field.Key.size());
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
        for (char c : rest)
            if (!IsBlank(c)) {
                LineError(st, "line=%d, format error, no %c", '=');
                return;
            }
        return;
    }
    std::string_view value = rest.substr(eq + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    if (value.empty()) return;  // not given: the default applies
    if (value.find('\r') != std::string_view::npos) {
        // The writer could never write it back.
        LineError(st, "line=%d, value holds a carriage return");
        return;
    }

    if (st.given[static_cast<std::size_t>(f)]) {
        LineError(st, "line=%d, field already define");
        return;
    }
    if (field.Constraint == kConstraintValues) {
        std::string_view word = value.substr(0, value.find_first_of(" \t"));
        if (word.size() > static_cast<std::size_t>(kMaxValueWord)) {
            LineError(st, "line=%d, field value too long [%d]", kMaxValueWord);
            return;
        }
        std::int32_t row = FindValueByText(field, word);
        if (row < 0) {
            LineError(st, "line=%d, field value not in value list");
            return;
        }
        value = st.schema->Values[static_cast<std::size_t>(row)].Value;
    }
    switch (ParaFile_ParseField(field, record, value)) {
    case ParseResult::Ok:
        break;
    case ParseResult::TooLong:
        // Never fall back to the default: an empty password would open the
        // node.
        LineError(st, "line=%d, string length error");
        return;
    case ParseResult::NotANumber:
        LineError(st, "line=%d, not an integer, field [%s] = [%s]", std::string(field.Key).c_str(),
                  std::string(value).c_str());
        return;
    case ParseResult::OutOfRange:
        LineError(st, "line=%d, integer value out of range, field [%s] = [%s]", std::string(field.Key).c_str(),
                  std::string(value).c_str());
        return;
    }
    st.given[static_cast<std::size_t>(f)] = 1;

    if (field.Constraint == kConstraintLimits && ParaFile_CheckLimits(field, record) < 0) {
        ++st.errors;
        return;
    }
    if (field.Unique && !FirstOfItsValue(st, f, field, record)) {
        ++st.errors;
        return;
    }
    if (field.Check && field.Check() < 0) ++st.errors;
}

bool FinishRecord(ParaFileState& st) {
    std::int32_t before = st.errors;
    const RecordDef& type = TypeRow(st, st.recordType);
    std::byte* record = RecordAt(type, type.Array->current);
    for (std::int32_t f = type.FirstField; f < type.FirstField + type.FieldCount; ++f) {
        if (st.given[static_cast<std::size_t>(f)]) continue;
        const FieldDef& field = FieldRow(st, f);
        if (field.Required == 1) {
            LineError(st, "line=%d, field [%s] not define", std::string(field.Key).c_str());
            continue;
        }
        ParaFile_ParseField(field, record, st.schema->Values[static_cast<std::size_t>(field.DefaultRow)].Value);
    }
    return st.errors == before;
}

// Ends the record being built: defaults and the end check when nothing went
// wrong in it; its slot is consumed in every case.
void EndRecord(ParaFileState& st, std::int32_t errorsAtStart) {
    if (st.recordType < 0) return;
    const RecordDef& type = TypeRow(st, st.recordType);
    if (st.errors == errorsAtStart && FinishRecord(st) && type.CheckEnd && type.CheckEnd() < 0) ++st.errors;
    if (type.Array) ++type.Array->current;
}

void ParseRecord(ParaFileState& st, std::int32_t s) {
    const SectionDef& section = SectionRow(st, s);
    std::int32_t errorsAtStart = st.errors;
    st.recordType = -1;
    bool began = true;
    if (section.Kind == 0) {
        st.recordType = section.FirstRecordType;
        began = BeginRecord(st);
    }
    bool notDefinedLogged = false;
    while (began && ReadLine(st)) {
        char* line = Content(st);
        if (!line) continue;
        if (*line == '[') {
            if (st.recordType >= 0) {
                st.pushedBack = true;
                break;
            }
            std::int32_t t = FindRecordTypeByLine(s, line);
            if (t < 0) {
                LineError(st, "line=%d, unknow RECORD");
                continue;
            }
            st.recordType = t;
            began = BeginRecord(st);
            continue;
        }
        if (st.recordType < 0) {
            ++st.errors;
            if (!notDefinedLogged) {
                ParaFileErr(kParaFileError);
                LogRefusal("line=%d, not define RECORD", st.line);
                notDefinedLogged = true;
            }
            continue;
        }
        ParseLine(st, line);
    }
    EndRecord(st, errorsAtStart);
}

// A body section that the file leaves out: one record of defaults.
void DefaultBodyRecord(ParaFileState& st, std::int32_t s) {
    st.line = 0;
    std::int32_t errorsAtStart = st.errors;
    st.recordType = SectionRow(st, s).FirstRecordType;
    BeginRecord(st);  // a failure is counted, so EndRecord only consumes the slot
    EndRecord(st, errorsAtStart);
}

void ParseSection(ParaFileState& st, std::int32_t s) {
    const SectionDef& section = SectionRow(st, s);
    const SectionRun& run = st.sections[static_cast<std::size_t>(s)];
    st.section = s;
    if (section.CheckBefore && section.CheckBefore() < 0) {
        ++st.errors;
        return;
    }
    if (run.headerLine >= 0) {
        if (std::fseek(st.file.get(), run.offset, SEEK_SET) != 0) {
            LineError(st, "line=%d, seek error");
            return;
        }
        st.line = run.headerLine;
        st.pushedBack = false;
        for (std::int32_t i = 0; i < run.count; ++i) ParseRecord(st, s);
    } else if (section.Kind == 0) {
        const RecordDef& body = TypeRow(st, section.FirstRecordType);
        if (body.Array && body.Array->count > 0) DefaultBodyRecord(st, s);
    }
    if (section.CheckAfter && section.CheckAfter() < 0) ++st.errors;
}

bool ParsePass(ParaFileState& st) {
    std::int32_t before = st.errors;
    std::rewind(st.file.get());
    st.line = 0;
    st.pushedBack = false;
    for (std::int32_t s = 0; s < static_cast<std::int32_t>(st.sections.size()); ++s) ParseSection(st, s);
    return st.errors == before;
}

// The line holding the file's first NUL byte, 0 when it has none, -1 when it
// cannot be read. The line reader would take a NUL for the end of its line
// and silently cut the value there.
int NulByteLine(int fd) {
    char block[4096];
    int line = 1;
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got < 0) return -1;
        if (got == 0) return 0;
        const std::string_view chunk(block, static_cast<std::size_t>(got));
        if (const std::size_t nul = chunk.find('\0'); nul != std::string_view::npos)
            return line + static_cast<int>(std::count(chunk.begin(), chunk.begin() + static_cast<long>(nul), '\n'));
        line += static_cast<int>(std::count(chunk.begin(), chunk.end(), '\n'));
        at += got;
    }
}

// Only a regular file of a sane size is read: a link to a device or a FIFO
// would never end or never begin.
FilePtr OpenParaFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ParaFileErr(kFileOpenError);
        LogRefusal("open TxtParaFile error, [%s]", path);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxParaFileSize) {
        ::close(fd);
        ParaFileErr(kFileReadError);
        LogRefusal("read TxtParaFile error, [%s], not a regular file of at most %lld bytes", path,
                    static_cast<long long>(kMaxParaFileSize));
        return nullptr;
    }
    if (const int line = NulByteLine(fd); line != 0) {
        ::close(fd);
        ParaFileErr(kFileReadError);
        if (line < 0)
            LogRefusal("read TxtParaFile error, [%s]", path);
        else
            LogRefusal("line=%d, NUL byte in the file, [%s]", line, path);
        return nullptr;
    }
    FilePtr file(::fdopen(fd, "r"));
    if (!file) ::close(fd);
    return file;
}

std::int32_t FailRead(ParaFileState& st) {
    st.file.reset();
    st.schema->FreeRecords();
    return -1;
}

}  // namespace

std::int32_t ReadTxtParaFile(const char* path) {
    ParaFileState& st = ParaFile();
    if (!st.schema || !path) return -1;
    ConfigRefusal().clear();
    st.errors = 0;
    st.section = -1;
    st.recordType = -1;
    st.fieldRow = -1;
    st.line = 0;
    st.pushedBack = false;
    st.uniques.clear();
    ResetSections();

    bool loaded = false;
    for (const RecordDef& type : st.schema->RecordTypes)
        if (type.Array && type.Array->data) loaded = true;
    if (loaded) {
        // Reading over loaded records is refused, and they are released.
        ParaFileErr(kParaFileError);
        LogRefusal("read TxtParaFile error, records already loaded, [%s]", path);
        st.schema->FreeRecords();
        return -1;
    }
    for (const RecordDef& type : st.schema->RecordTypes)
        if (type.Array) {
            type.Array->count = 0;
            type.Array->current = 0;
        }

    st.file = OpenParaFile(path);
    if (!st.file) {
        st.schema->FreeRecords();
        return -1;
    }
    if (!CountPass(st)) return FailRead(st);
    if (st.schema->AllocRecords() != 0) {
        ParaFileErr(kParaFileError);
        LogRefusal("alloc record arrays error, [%s]", path);
        return FailRead(st);
    }
    if (!ParsePass(st)) return FailRead(st);
    st.file.reset();
    st.uniques.clear();
    return 0;
}
