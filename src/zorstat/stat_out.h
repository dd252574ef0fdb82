// The status tool's output stream and the pieces every display prints with:
// link-head lines, configuration value texts, time texts and text fields.
//
// Displays read tables other processes change under them: text fields are
// read within their field only, whatever the bytes hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "kernel/link/field_text.h"
#include "public/lists.h"

// Display results.
inline constexpr int kShowOk = 0;
inline constexpr int kShowFail = -1;
inline constexpr int kShowNoArg = -4;
inline constexpr int kShowNotFound = -6;

// The chosen output: standard output until option O names another.
std::FILE* StatOut();
void SetStatOut(std::FILE* out);
// Closes the output unless it is standard output or standard error.
void CloseStatOut();

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintText(std::string_view text);
void Flush();

// "[name]: Head=.. Tail=.. Num=.. Max=.. Min=.. Limit=.. Size=.. Ptr=.. "
void StatPrintLinkHead(const char* name, const LinkHead& head);
// The same followed by a newline.
void PrintHeadLine(const char* name, const LinkHead& head);

// The text a 'V' field of the node configuration shows for a stored value,
// "(null)" when the schema has none.
std::string StatValueText(std::string_view key, std::int32_t value);

// "YYYYMMDD hh:mm:ss" of a time in seconds.
std::string TimeText(std::int64_t seconds);

// A fixed text field as a C string for "%s".
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(FieldText(field));
}

// Data bytes as text: printable bytes as they are, others escaped.
std::string DataText(const char* data, int length);

// The status detail flag of s, r, v, w and 5: off with option S.
bool ShowDetail();
void SetSummaryOnly();
