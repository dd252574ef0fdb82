// PUT: a message into a local receive queue or into a send queue.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/removal_rule.h"
#include "kernel/requests/requests_common.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"
#include "kernel/requests/trans.h"
#include "node/env.h"
#include "node/filenames.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

constexpr std::size_t kMaxFileName = 256;

// The data after the information in the first unit.
std::string_view FirstUnitData(const DataUnit& first) {
    return {first.data + kZorMsgInfoSize, static_cast<std::size_t>(first.Len - kZorMsgInfoSize)};
}

// The first file name of a file message's data: between the first pair of
// double quotes when it starts with one, else its first blank-free word.
std::string FirstFileName(std::string_view data) {
    data = data.substr(0, data.find('\0'));
    std::string name;
    if (!data.empty() && data.front() == '"') {
        const std::size_t end = data.find('"', 1);
        if (end == std::string_view::npos) return {};
        name = data.substr(1, end - 1);
    } else {
        name = data.substr(0, data.find_first_of(" \t"));
    }
    if (name.size() > kMaxFileName) return {};
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The file the client library made for this put (compressed, encrypted or
// big-packet copy), which a failed put removes; empty when the message names
// no such file.
std::string ClientTempFile(const ZORMSG_INFO& info, const DataUnit& first) {
    if (info.MsgType != FILE_MSG) return {};
    const std::string name = FirstFileName(FirstUnitData(first));
    TempFileMarks marks;
    marks.CompressFlag = info.CompressFlag;
    marks.CryptFlag = info.CryptFlag;
    marks.BigPktFlag = info.BigPktFlag;
    marks.srcNode.assign(info.SrcNode, strnlen(info.SrcNode, sizeof info.SrcNode));
    marks.msgId = info.MsgId;
    return !name.empty() && KernelMayRemove(name, marks) ? name : std::string{};
}

// The source file of a local file message as the store takes it (a relative
// name lies in the send-files directory) and the copy it delivered; none
// when they are the same file.
struct SourceAndCopy {
    std::string source, copy;
};
SourceAndCopy SourceToKeep(std::string content) {
    char source[kUnitDataSize + 1] = {};
    char target[kFilePathSize] = {};
    if (ParseFileNames(content.data(), static_cast<int>(content.size()), source, target, nullptr) != 0 ||
        source[0] == '\0' || target[0] == '\0')
        return {};
    const std::string path = IsFullPath(source) ? std::string(source) : JoinPath(Env().SndFilesDir, source);
    const std::string copy = JoinPath(Env().RcvFilesDir, target);
    std::error_code error;
    if (std::filesystem::equivalent(path, copy, error)) return {};
    return {path, copy};
}

void Report(const ReportCode& code, std::int32_t flag, const ZORMSG_INFO* info) {
    ZorReport report;
    FillReport(&report, code);
    report.Flag = flag;
    report.MsgInfo = info;
    PutZorReport(&report);
}

// The failure path: report, temporary file, chain; then the answer.
void Fail(APP_QUE& request, const ZORMSG_INFO* info, const std::string& tempFile,
          const ReportCode& code, std::int32_t flag, std::int32_t answer) {
    Report(code, flag, info);
    if (!tempFile.empty() && unlink(tempFile.c_str()) == 0 && DbgHere())
        WriteDbgLog(3, kDbgQout, "Handle_QOUT_msg: put failed, removed [%s]", tempFile.c_str());
    ReleaseRequestChain(request);
    if (request.timeout != kPutNoAnswer) AnswerOnQaux(request, answer, kAnsTextPut);
}

// The newest message the slot's transaction put into the receive queue.
int LastTransPut(int slot, int rcvQIdx) {
    const Trans_Info_Tbl* row = TransRow(slot);
    if (row == nullptr) return -1;
    for (const TransPutEntry& entry : row->Put)
        if (entry.QueIndex == rcvQIdx && entry.localflag == kTransRcvQue) return entry.SndMsgLinkHead.Tail;
    return -1;
}

// Local delivery. A transactional file put with RemoveFlag copies the file
// and leaves the source to the commit, so a rollback loses nothing.
int PutToRcvQ(int rcvQIdx, APP_QUE& request, ZORMSG_INFO& info, const DataUnit& first) {
    const bool keepSource = request.TxFlag == kTxFlagInTx && info.MsgType == FILE_MSG &&
                            info.RemoveFileFlag == 1 && info.BigPktFlag != 1;
    if (!keepSource) return SndMsgToRcvQue(rcvQIdx, &request, &info, nullptr, 0, 0);
    SemHold lock(kSemRcvQue);
    const std::string content(FirstUnitData(first));
    info.RemoveFileFlag = 0;
    const int result = SndMsgToRcvQue(rcvQIdx, &request, &info, nullptr, 0, 0);
    if (result != 0) {
        info.RemoveFileFlag = 1;
        return result;
    }
    if (const SourceAndCopy kept = SourceToKeep(content); !kept.source.empty())
        KeepSourceUntilCommit(request.RgsLoc, rcvQIdx, LastTransPut(request.RgsLoc, rcvQIdx), kept.source,
                              kept.copy);
    return 0;
}

}  // namespace

void HandlePut(APP_QUE& request, DataUnit& first) {
    if (!HasChain(request)) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: T_QueRead read AQCMD_PUT, but failed for buf head is null.");
        if (request.timeout != kPutNoAnswer) AnswerOnQaux(request, kAnsPutFail, kAnsTextPut);
        return;
    }
    auto& info = *reinterpret_cast<ZORMSG_INFO*>(first.data);
    ForceInfoTerminators(info);
    const std::string tempFile = ClientTempFile(info, first);
    // Recorded open before the message is stored: a restart must never find
    // a stored put of the slot under the record of its last commit.
    MarkRequestTransaction(request);

    if (const int rcvQIdx = GetRcvQIndex(info.QueName); rcvQIdx >= 0) {
        const int result = PutToRcvQ(rcvQIdx, request, info, first);
        if (result != 0) {
            Fail(request, &info, tempFile, kRptPutToRcvQError, kReportLocalSrc,
                 result == -3 ? kAnsRcvQNoDes : result == -2 ? kAnsRcvQNoUnits : kAnsPutFail);
            return;
        }
    } else {
        const int sndQIdx = GetSndQIndex(info.QueName);
        if (sndQIdx < 0) {
            Fail(request, &info, tempFile, kRptQueNameNotFound, kReportInSndQ, kAnsQueUnknown);
            return;
        }
        const int prior = GetPriorIndex(sndQIdx, info.PriorNo);
        if (prior < 0) {
            Fail(request, &info, tempFile, kRptPriorNoNotFound, kReportInSndQ, kAnsPriorUnknown);
            return;
        }
        info.Priority = static_cast<char>(prior);
        const int result = SndMsgToSndQue(sndQIdx, &request, &info);
        if (result != 0) {
            Fail(request, &info, tempFile, kRptPutToSndQError, kReportInSndQ,
                 result == -3 ? kAnsSndQNoDes : result == -2 ? kAnsSndQNoUnits : kAnsPutFail);
            return;
        }
    }
    if (request.timeout != kPutNoAnswer) AnswerOnQaux(request, kAnsPutOk, kAnsTextPut);
}
