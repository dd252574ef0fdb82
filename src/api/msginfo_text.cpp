/*
 * Tidies the fixed-size text fields of a message record in place and renders the record as one
 * line of log text.
 */
#include "api/msginfo_text.h"

#include <cstdio>

#include "public/text.h"

void CutAtBlank(char* field, std::size_t size) {
    if (size == 0) return;
    // The terminator comes first because the search for a blank runs until it meets one. "Q1 old"
    // becomes "Q1".
    field[size - 1] = '\0';
    StrDelFrmFstSpace(field);
}

void TerminateNames(ZORMSG_INFO& msg) {
    // Only terminated, not cut: the user's context may contain blanks.
    msg.UsrContext[sizeof msg.UsrContext - 1] = '\0';
    CutAtBlank(msg.QueName);
    CutAtBlank(msg.MsgName);
    CutAtBlank(msg.ReportQName);
}

std::string MsgInfoText(const ZORMSG_INFO& m, int timeout) {
    // snprintf cuts the text at 1023 characters, and the precisions in the format limit how much
    // of each name is read.
    char text[1024];
    std::snprintf(text, sizeof text,
                  ", MsgType=%d, MsgName=[%.48s], UsrContext=[%.64s], RemoveFileFlag=%d, CompressFlag=%d, "
                  "CryptFlag=%d, PriorNo=%d, QueName=[%.40s], Expiry=%d, MsgLen=%d, ReportType=%d, "
                  "ReportQName=[%.40s], CorrMsgId=%d-%u-%u, LogFlag=%d, Priority=%d, OrgMsgLen=%d, "
                  "BigPktFlag=%d, FuncFlag=%d, MsgId=%d-%u-%u, timeout=%d",
                  m.MsgType, m.MsgName, m.UsrContext, m.RemoveFileFlag, m.CompressFlag, m.CryptFlag,
                  m.PriorNo, m.QueName, m.Expiry, m.MsgLen, m.ReportType, m.ReportQName, m.CorrMsgId.time,
                  static_cast<unsigned>(m.CorrMsgId.id), static_cast<unsigned>(m.CorrMsgId.rgsLoc), m.LogFlag,
                  m.Priority, m.OrgMsgLen, m.BigPktFlag, m.FuncFlag, m.MsgId.time,
                  static_cast<unsigned>(m.MsgId.id), static_cast<unsigned>(m.MsgId.rgsLoc), timeout);
    return text;
}
