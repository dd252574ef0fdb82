// Text rows of the agent's replies: fields joined by "~", a row ended by
// ";", an empty text sent as one blank; and the reply of a report, its
// summary and detail frames.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "node/api_records.h"

// A fixed text field read up to its first zero, never beyond its size; an
// empty text becomes " ".
template <std::size_t N>
std::string_view Field(const char (&text)[N]) {
    const std::size_t n = strnlen(text, N);
    return n == 0 ? std::string_view(" ") : std::string_view(text, n);
}
inline std::string_view Field(std::string_view text) { return text.empty() ? std::string_view(" ") : text; }

// "%s:%d:%d:%d" and "%d:%d:%d".
std::string MsgIdText(std::string_view srcNode, const ZORMSG_ID& id);
std::string CorrIdText(const ZORMSG_ID& id);

// Builds one row: Add each field, then Take the row with its ";".
class Row {
public:
    Row& Add(std::string_view text);
    Row& Add(long long number);
    std::string Take();

private:
    std::string text_;
};

// A report's answer. Summary: '1' when detail frames follow, else '0'; the
// rows; a newline. Each detail frame: '1' when another follows, '0' for the
// last; its row; a newline.
struct Report {
    std::string Rows;
    std::vector<std::string> Details;
    bool WithSummary = true;  // F has none: frames led by '1', then a lone newline
};
std::string ReplyText(const Report& report);

// The remaining life of a message stored at begTime with expire seconds
// (0 or less: none, shown as given).
int RemainingExpiry(int expire, int begTime);
// Percent of blocks done: (seq x 100 - 100) / blocks, 0 when negative or
// without blocks.
int Progress(int seq, int blocks);
