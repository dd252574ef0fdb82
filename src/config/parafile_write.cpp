// Writing the record arrays (or a template) as a parameter file.
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_log.h"
#include "config/parafile.h"
#include "config/parafile_state.h"
#include "platform/file_replace.h"

namespace {

// Walks the schema from sections to record types to fields and appends their text. The schema and
// the string are held by reference and must outlive the writer. A bad field only clears ok_ and
// the walk goes on, so one run can log several bad fields.
class TextWriter {
public:
    TextWriter(const ConfigSchema& schema, std::string& out, bool templateMode)
        : schema_(schema), out_(out), template_(templateMode) {}

    bool Write() {
        for (std::size_t s = 0; s < schema_.Sections.size(); ++s) WriteSection(schema_.Sections[s]);
        return ok_;
    }

private:
    void Comments(std::int32_t first, std::int32_t count) {
        for (std::int32_t i = first; i < first + count; ++i) {
            if (i < 0 || i >= static_cast<std::int32_t>(schema_.CommentLines.size())) continue;
            out_ += schema_.CommentLines[static_cast<std::size_t>(i)];
            out_ += '\n';
        }
    }

    void Header(std::string_view name, std::string_view comment) {
        out_ += '[';
        out_ += name;
        out_ += "]\t\t# ";
        out_ += comment;
        out_ += '\n';
    }

    void WriteSection(const SectionDef& section) {
        if (template_ && section.Template == 'N') return;
        Comments(section.FirstComment, section.CommentCount);
        Header(section.Name, section.Comment);
        const RecordDef& first = schema_.RecordTypes[static_cast<std::size_t>(section.FirstRecordType)];
        // One record fits a template, which has no arrays to count, and a level 0 body. A first
        // type of level 1 or more takes the number from its array, so a null Array leaves only the
        // section header.
        std::int32_t records = 1;
        if (!template_) {
            if (first.Level >= 1) records = first.Array ? first.Array->count : 0;
            // A body whose array is empty has nothing to write: the header
            // alone reads back as the same absent record.
            else if (!RecordAt(first, 0)) records = 0;
        }
        for (std::int32_t i = 0; i < records; ++i) WriteRecord(section, section.FirstRecordType, i);
    }

    // Writes one record and, by recursion, its sub-records. A level 0 record gets no header of its
    // own, because its fields stand directly under the section header.
    void WriteRecord(const SectionDef& section, std::int32_t typeRow, std::int32_t index) {
        const RecordDef& type = schema_.RecordTypes[static_cast<std::size_t>(typeRow)];
        if (template_ && type.Template == 'N') return;
        const std::byte* record = template_ ? nullptr : RecordAt(type, index);
        if (!template_ && !record) return;  // never read outside the arrays
        Comments(type.FirstComment, type.CommentCount);
        if (type.Level > 0) Header(type.Name, type.Comment);
        for (std::int32_t f = type.FirstField; f < type.FirstField + type.FieldCount; ++f)
            WriteField(schema_.Fields[static_cast<std::size_t>(f)], record);

        // Sub-records use the next type row, which must still belong to this section: with a first
        // row of 4 and 2 types, row 4 passes (5 < 6) and row 5 does not (6 < 6).
        bool hasSubRecords = type.Level == 1 && section.Kind == 2 &&
                             typeRow + 1 < section.FirstRecordType + section.RecordTypeCount;
        if (!hasSubRecords) return;
        if (template_) {
            WriteRecord(section, typeRow + 1, 0);
            return;
        }
        // The record's first two words: its sub-records' count and first index.
        std::int32_t count, first;
        std::memcpy(&count, record, sizeof count);
        std::memcpy(&first, record + sizeof count, sizeof first);
        // A count of 3 with first 10 writes records 10, 11 and 12; a count of 0 or less writes
        // none.
        for (std::int32_t k = 0; k < count; ++k) WriteRecord(section, typeRow + 1, first + k);
    }

    void WriteField(const FieldDef& field, const std::byte* record) {
        std::string value;
        if (template_) {
            if (field.Template != 'Y') return;
            // Text goes out, not Value: for a value-list field, Text is the listed name and Value
            // is what the record stores.
            value = schema_.Values[static_cast<std::size_t>(field.DefaultRow)].Text;
        } else {
            value = ParaFile_FieldText(field, record);
            if (value.find_first_of("\r\n") != std::string::npos) {
                // It would read back as further lines of the file.
                ParaFileErr(kParaFileError);
                WriteSysLog("field [%s] holds a line break, not written", std::string(field.Key).c_str());
                // The line is still appended below, but the false result keeps WriteTxtParaFile
                // from replacing the file with this text.
                ok_ = false;
            }
        }
        out_ += field.Key;
        out_ += " = ";
        out_ += value;
        out_ += "\t\t# ";
        out_ += field.Comment;
        out_ += '\n';
    }

    const ConfigSchema& schema_;
    std::string& out_;
    bool template_;
    bool ok_ = true;
};

}  // namespace

// Without a schema the string is left as it was. After a line break in a field the result is false
// although the string is filled, so check the result before using the text.
bool ParaFile_Format(std::string& out, bool templateMode) {
    const ConfigSchema* schema = ParaFile().schema;
    if (!schema) return false;
    out.clear();
    return TextWriter(*schema, out, templateMode).Write();
}

// Formats the whole text in memory first, so a field that cannot be written leaves the existing
// file alone. Only a flag of exactly 1 selects the template; 0 or 2 writes the records.
std::int32_t WriteTxtParaFile(const char* path, std::int32_t templateFlag) {
    if (!path) return -1;
    std::string text;
    if (!ParaFile_Format(text, templateFlag == 1)) {
        ParaFileErr(kParaFileError);
        WriteSysLog("write TxtParaFile error, [%s]", path);
        return -1;
    }
    switch (ReplaceFileContent(path, text, kConfigFileMode)) {
    case ReplaceResult::Ok:
        return 0;
    case ReplaceResult::CreateFailed:
        ParaFileErr(kFileOpenError);
        WriteSysLog("open TxtParaFile error, [%s]", path);
        return -1;
    case ReplaceResult::WriteFailed:
        ParaFileErr(kFileWriteError);
        WriteSysLog("write TxtParaFile error, [%s]", path);
        return -1;
    }
    return -1;
}
