// Printers of a message's records for operators' logs: the MSG_PK of a
// message packet and the ZORMSG_INFO of a message. The packet log and the
// status tool print them alike.
//
// Text fields and data bytes may come from a peer: what is not printable is
// written escaped ("\xHH", and "\\" for a backslash), so that a line of a
// log stays one line and shows what was there.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kernel/link/field_text.h"
#include "kernel/link/link_wire.h"

// Appends "MSG_PK: MsgReqVerifyId=..., RcvMsgDesIdx=%d. ".
void DumpMsgPk(std::string& line, const MSG_PK& pk);
// Appends "ZORMSG_INFO: VersionId=[...], ..., MsgId=<t,i,r>. ".
void DumpZorMsgInfo(std::string& line, const ZORMSG_INFO& info);

// Appends bytes, the printable ones as they are and the others escaped.
void AppendEscaped(std::string& line, std::span<const std::uint8_t> bytes);
// Appends a fixed text field's text (up to its NUL, within the field) escaped.
void AppendEscapedText(std::string& line, std::string_view text);
// Appends printf-formatted text.
void AppendFormat(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends the label and the field's text in brackets, escaped.
template <std::size_t N>
void AppendField(std::string& line, const char* label, const char (&field)[N]) {
    line += label;
    line += '[';
    AppendEscapedText(line, FieldText(field));
    line += ']';
}
