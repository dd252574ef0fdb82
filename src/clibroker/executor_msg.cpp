// The message texts of the executor's puts.
#include <cstdio>
#include <string>

#include "clibroker/executor_steps.h"

namespace clibroker {
namespace {

// A writable array because content is a plain char pointer. It is shared by all empty messages, so
// nobody may free it or store into it.
char kEmptyContent[] = "";

// The fields of a message as one text, for the trace and the failure log.
std::string MsgFields(const ExtendedMsg* msg) {
    const ZORMSG_INFO& m = msg->info;
    const bool file = m.MsgType == FILE_MSG;
    char text[1024];
    // For a message that is not a file, the three inserts around the content are empty and the
    // text runs from MsgType straight to MsgName. The precisions cap each string, and the whole is
    // cut at 1023 characters.
    std::snprintf(text, sizeof text,
                  "RcvQName=%.40s, Expiry=%d, MsgLen=%d, ReportType=%d,MsgType=%d, %s%.300s%sMsgName=%.48s, "
                  "UsrContext=%.64s, RemoveFileFlag=%d,LogFlag=%d, CompressFlag=%d, CryptFlag=%d, PriorNo=%d, "
                  "ReportQName=%.40s, Priority=%d, SrcNode=%.20s",
                  m.QueName, m.Expiry, m.MsgLen, m.ReportType, m.MsgType, file ? "MsgContent=" : "",
                  file && msg->content != nullptr ? msg->content : "", file ? ", " : "", m.MsgName, m.UsrContext,
                  m.RemoveFileFlag, m.LogFlag, m.CompressFlag, m.CryptFlag, m.PriorNo, m.ReportQName, m.Priority,
                  m.SrcNode);
    return text;
}

}  // namespace

void PrepareContent(ExtendedMsg* msg) {
    // All three conditions must hold: a missing content with a non-zero length, or of another
    // type, is passed on as it is.
    if (msg->info.MsgLen == 0 && msg->content == nullptr && msg->info.MsgType == 0) msg->content = kEmptyContent;
}

void TraceMsg(const ZorExecutorRecord* rec, const char* call, const ExtendedMsg* msg) {
    // The text is built before ExecutorTrace tests whether tracing is on, so its cost is paid on
    // each put.
    ExecutorTrace("%s(%d) begin: %s", call, rec->session.rgsLoc, MsgFields(msg).c_str());
}

int PutEnded(ZorExecutorRecord* rec, const char* call, const ExtendedMsg* msg, int result) {
    rec->lastResult = result;
    const ZORMSG_ID& id = msg->info.MsgId;
    if (result < 0) {
        ExecutorFailed("%s(%d) failed(%d): %s", call, rec->session.rgsLoc, result, MsgFields(msg).c_str());
        return -1;
    }
    // The id is read from the message after the session call, so this is where a log ties the put
    // to its MsgId.
    ExecutorTrace("%s(%d) end: rval=%d,MsgId(%d,%d,%d)", call, rec->session.rgsLoc, result, id.time, int{id.id},
                  int{id.rgsLoc});
    return 0;
}

}  // namespace clibroker
