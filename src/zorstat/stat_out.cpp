/*
 * Holds the one output stream and the summary switch of the tool, and turns stored values into the
 * text displays print. All output functions ask for the stream at each call, so a stream must be
 * set before the first print that should reach it. The value lookup goes through the node
 * configuration schema, while time and data texts rely on shared formatters.
 */
#include "zorstat/stat_out.h"

#include <cstdarg>
#include <cstring>
#include <span>

#include "config/config_schema.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "kernel/link/msg_dump.h"
#include "public/timetext.h"

namespace {

// Null stands for standard output.
std::FILE* g_out = nullptr;
bool g_summaryOnly = false;

}  // namespace

std::FILE* StatOut() { return g_out != nullptr ? g_out : stdout; }
void SetStatOut(std::FILE* out) { g_out = out; }

// The stream is reset after closing, so later output falls back to standard output and a second
// call closes nothing.
void CloseStatOut() {
    std::FILE* out = StatOut();
    if (out != stdout && out != stderr) std::fclose(out);
    g_out = nullptr;
}

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(StatOut(), format, args);
    va_end(args);
}

void PrintText(std::string_view text) { std::fwrite(text.data(), 1, text.size(), StatOut()); }

void Flush() { std::fflush(StatOut()); }

void StatPrintLinkHead(const char* name, const LinkHead& h) {
    Print("[%s]: Head=%d Tail=%d Num=%d Max=%d Min=%d Limit=%d Size=%d Ptr=%d ", name, h.Head, h.Tail, h.Num, h.Max,
          h.Min, h.Limit, h.Size, h.Ptr);
}

void PrintHeadLine(const char* name, const LinkHead& head) {
    StatPrintLinkHead(name, head);
    Print("\n");
}

// Finds the field by key, then tries its value rows in turn and returns the text of the first that
// compares equal.
std::string StatValueText(std::string_view key, std::int32_t value) {
    const ConfigSchema& schema = KeshUserSchema();
    for (const FieldDef& field : schema.Fields) {
        if (field.Key != key) continue;
        // A record image holding the value at the field's offset, so that the
        // schema's own comparison (by the field's type) decides.
        std::byte record[1024]{};
        // Four bytes are reserved whatever the type, so in the 1024-byte record the highest usable
        // offset is 1020.
        if (field.Offset < 0 || field.Offset + 4 > static_cast<std::int32_t>(sizeof record)) break;
        // A character field occupies one byte: the value 49 is stored as '1'. Other types get all
        // four bytes.
        if (field.Type == kFieldChar) record[field.Offset] = static_cast<std::byte>(value);
        else std::memcpy(record + field.Offset, &value, sizeof value);
        // A field's rows are a slice of the shared Values table: FirstRow=10 and RowCount=3 give
        // rows 10, 11 and 12.
        for (std::int32_t r = field.FirstRow; r < field.FirstRow + field.RowCount; ++r) {
            if (r < 0 || static_cast<std::size_t>(r) >= schema.Values.size()) break;
            const ValueDef& row = schema.Values[static_cast<std::size_t>(r)];
            if (ParaFile_CompareField(field, row, record) == 0) return std::string(row.Text);
        }
        break;
    }
    return "(null)";
}

std::string TimeText(std::int64_t seconds) {
    char text[kFmtTimeSize]{};
    FmtTime(static_cast<time_t>(seconds), text);
    return text;
}

std::string DataText(const char* data, int length) {
    std::string text;
    // A zero or negative length gives an empty text and leaves the data pointer untouched.
    if (length > 0)
        AppendEscaped(text, std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)));
    return text;
}

bool ShowDetail() { return !g_summaryOnly; }
void SetSummaryOnly() { g_summaryOnly = true; }
