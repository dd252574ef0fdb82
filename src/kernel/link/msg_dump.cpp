/*
 * Appends readable text for message records to a caller's string, so one log line grows piece by
 * piece. The dump functions expect host-form records, so wire bytes have to be decoded first.
 * Numbers go through AppendFormat, which bounds each piece, and AppendEscaped turns raw bytes into
 * printable ASCII.
 */
#include "kernel/link/msg_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>


namespace {

// The size text of a message lies in the 35 bytes after SrcNode.
constexpr std::size_t kMsgSizeTextSize = 35;
static_assert(offsetof(ZORMSG_INFO, MsgSize) + kMsgSizeTextSize == offsetof(ZORMSG_INFO, MsgId));

void Id(std::string& line, const char* label, const ZORMSG_ID& id) {
    AppendFormat(line, "%s<%d,%d,%d>", label, id.time, id.id, id.rgsLoc);
}

}  // namespace

// One call adds at most 511 characters; longer text is cut, so long lines are built from several
// calls.
void AppendFormat(std::string& line, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had: for 600, only the 511 characters
    // in the buffer are appended. An error or an empty result adds nothing.
    if (n > 0) line.append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n)
                                                                            : sizeof text - 1);
}

void AppendEscaped(std::string& line, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        // Doubling the backslash keeps a literal one distinct from the start of an escape such as
        // \x0A.
        if (b == '\\') {
            line += "\\\\";
        } else if (b >= 0x20 && b < 0x7f) {
            line += static_cast<char>(b);
        } else {
            AppendFormat(line, "\\x%02X", b);
        }
    }
}

void AppendEscapedText(std::string& line, std::string_view text) {
    AppendEscaped(line, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Prints RcvQIdx before RcvMsgDesIdx, the reverse of their order in the record.
void DumpMsgPk(std::string& line, const MSG_PK& pk) {
    AppendFormat(line,
                 "MSG_PK: MsgReqVerifyId=%d, MsgReqTime=%d, MsgReqId=%d, MsgSingleId=<%d,%d,%d>, Seq=%d, "
                 "SndBlkSize=%d, BlkNum=%d, SndWinIdx=%d, SndMsgIdx=%d, RcvQIdx=%d, RcvMsgDesIdx=%d. ",
                 pk.MsgReqVerifyId, pk.MsgReqTime, pk.MsgReqId, pk.MsgSingleId.time, pk.MsgSingleId.id,
                 pk.MsgSingleId.rgsLoc, pk.Seq, pk.SndBlkSize, pk.BlkNum, pk.SndWinIdx, pk.SndMsgIdx, pk.RcvQIdx,
                 pk.RcvMsgDesIdx);
}

void DumpZorMsgInfo(std::string& line, const ZORMSG_INFO& info) {
    AppendField(line, "ZORMSG_INFO: VersionId=", info.VersionId);
    AppendFormat(line, ", MsgType=%d", info.MsgType);
    AppendField(line, ", MsgName=", info.MsgName);
    AppendField(line, ", UsrContext=", info.UsrContext);
    AppendFormat(line, ", RemoveFileFlag=%d, LogFlag=%d, CompressFlag=%d, CryptFlag=%d, PriorNo=%d",
                 info.RemoveFileFlag, info.LogFlag, info.CompressFlag, info.CryptFlag, info.PriorNo);
    AppendField(line, ", SndQName=", info.QueName);
    AppendFormat(line, ", Expiry=%d, MsgLen=%d, ReportType=0x%x", info.Expiry, info.MsgLen,
                 static_cast<unsigned>(info.ReportType));
    AppendField(line, ", ReportQName=", info.ReportQName);
    Id(line, ", CorrMsgId=", info.CorrMsgId);
    AppendFormat(line, ", Priority=%d, OrgMsgLen=%d", info.Priority, info.OrgMsgLen);
    AppendField(line, ", SrcNode=", info.SrcNode);
    // The extra zero byte ends the text even when all 35 bytes are in use.
    char sizeText[kMsgSizeTextSize + 1] = {};
    std::memcpy(sizeText, reinterpret_cast<const char*>(&info) + offsetof(ZORMSG_INFO, MsgSize), kMsgSizeTextSize);
    AppendField(line, ", MsgSize=", sizeText);
    Id(line, ", MsgId=", info.MsgId);
    line += ". ";
}
