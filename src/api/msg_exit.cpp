/*
 * Passes messages through the site's exit library, PutMsgExit when sending and GetMsgExit when
 * receiving. Both first sort out the messages that need no exit and return 1 for them, then hand a
 * buffer's bytes or a file's name to CallMsgExit. Its outcome decides whether the call fails, the
 * message stays as it is, or the exit's output takes its place. For files the exit returns the
 * name of the file it wrote, and the suffix added on the put side is taken off again on the get
 * side.
 */
#include "api/msg_exit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/content.h"
#include "api/file_keep.h"
#include "api/get_body.h"
#include "node/env.h"
#include "node/exitlib.h"
#include "node/filenames.h"
#include "node/layout.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/prgtbl_apisec.h"
#include "node/segments.h"
#include "public/text.h"

namespace {

constexpr int kPutSide = 0;
constexpr int kGetSide = 1;
// Spare bytes given to the exit beyond the input's size, as its output may be longer: a 100-byte
// buffer gets room for 1124.
constexpr int kExitRoom = 1024;
constexpr int kNodeNameChars = 20;
// The get side cuts off as many characters as this has, so both nodes must agree on its length.
constexpr std::string_view kPutFileSuffix = ".cry";
constexpr const char* kEncrypt = "EncryptMessage";
constexpr const char* kDecrypt = "DecryptMessage";

// What one call of the exit gave: a failure, a success that leaves the
// message as it is (result flag 0), or an output to use.
enum class ExitOutcome { Failed, Unchanged, Output };

// One call of MsgExitProc with the library loaded for it, for the step
// named `step` ("EncryptMessage" or "DecryptMessage"). With Output, the
// output and its length; a failure is logged with the exit's own result (0
// when the library could not be loaded).
ExitOutcome CallMsgExit(const char* step, int side, const char* key, int type, const char* input, int inLength,
                        std::vector<char>& output, int* outLength) {
    ExitProc exitProc;
    int result = 0;
    // With the library not loaded, result stays 0 and the call ends as Failed; a message is not
    // passed on unprocessed.
    int flag = 0;
    *outLength = static_cast<int>(output.size());
    if (InitExitProc(&exitProc) == 1) {
        result = exitProc.MsgExitProc(side, key, type, input, inLength, output.data(), outLength, &flag);
        FreeExitProc(&exitProc);
    }
    // Tested before the length, which does not matter when the output is not used.
    if (result > 0 && flag <= 0) return ExitOutcome::Unchanged;
    // The length comes from the exit; holding it within the buffer lets the callers resize and
    // copy by it without a check of their own.
    if (result > 0 && *outLength >= 0 && *outLength <= static_cast<int>(output.size())) return ExitOutcome::Output;
    ErrHere(kErrExit);
    WriteSysLog("In %s: MsgChannelEixt return error, errNo=%d", step, result);
    return ExitOutcome::Failed;
}

// A file message's content as text for the log: control bytes as \xNN.
std::string Printable(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, so names in a multi-byte character set stay legible
        // in the log.
        if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        // Backslash, x, two digits and the terminator.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

}  // namespace

int PutMsgExit(ZOR_ID* id, ZORMSG_INFO& msg, PutBody& body) {
    if (msg.MsgType != BUF_MSG && msg.MsgType != FILE_MSG) return 1;
    // A message that stays in a local receive queue crosses no line and needs no exit.
    if (GetRcvQIndex(msg.QueName) >= 0 || CheckSndQApiSec(msg.QueName) == 0) return 1;
    // Every failure after this point leaves through here, so that no temporary file of the message
    // is left behind.
    const auto fail = [&] {
        body.DropTempFile();
        return ApiFail(id, kZorErrEncrypt, "zor_putmsg:MessageOperation fail!");
    };
    if (msg.MsgType == BUF_MSG) {
        std::vector<char> out(static_cast<std::size_t>(body.length) + kExitRoom);
        int length = 0;
        const ExitOutcome outcome =
            CallMsgExit(kEncrypt, kPutSide, msg.QueName, BUF_MSG, body.data, body.length, out, &length);
        if (outcome == ExitOutcome::Failed) return fail();
        if (outcome == ExitOutcome::Unchanged) return 1;
        // Cut to what the exit wrote, so that the spare room is not sent along.
        out.resize(static_cast<std::size_t>(length));
        body.Own(std::move(out), msg);
        return 1;
    }
    // The body holds the two quoted names that the file preparation made.
    std::string names(body.data, static_cast<std::size_t>(body.length));
    char source[kFilePathSize] = {};
    char target[kFilePathSize] = {};
    int quotes = 0;
    if (ParseFileNames(names.data(), static_cast<int>(names.size()), source, target, &quotes) != 0) {
        // Up to its second quote the first name is at fault, after it the second.
        const bool firstName = std::count(names.begin(), names.end(), '"') <= 2;
        ErrHere(kErrExit);
        WriteSysLog(firstName ? "In SplitFileName: inputStr error, inputStr=%s"
                               : "In SplitFileName, inputStr error, inputStr=%s",
                    Printable(names).c_str());
        return fail();
    }
    // Without a target name the source's name is used: "a.txt" and an empty target give
    // "a.txt.cry".
    std::string newTarget = std::string(target[0] != '\0' ? target : source) + std::string(kPutFileSuffix);
    std::vector<char> out(kFilePathSize);
    int length = 0;
    const ExitOutcome outcome = CallMsgExit(kEncrypt, kPutSide, msg.QueName, FILE_MSG, source,
                                            static_cast<int>(std::strlen(source)), out, &length);
    if (outcome == ExitOutcome::Failed) return fail();
    if (outcome == ExitOutcome::Unchanged) return 1;
    // The name ends at the first zero byte or at the reported length, whichever comes first, so
    // the exit may count a terminator or not.
    const std::string exitFile(out.data(), strnlen(out.data(), static_cast<std::size_t>(length)));
    if (exitFile.empty() || !IsSafePeerFileName(newTarget)) return fail();
    // Dropped only after the exit has run, and before tempFile takes the name of the exit's file.
    body.DropTempFile();
    body.tempFile = exitFile;
    body.Own(QuotedNames(exitFile, newTarget), msg);
    return 1;
}

int GetMsgExit(ZOR_ID* id, ZORMSG_INFO* info, char** content, const TxMarkTarget& marks) {
    if (info->MsgType != BUF_MSG && info->MsgType != FILE_MSG) return 1;
    // The exit has already handled this message in an earlier get that was rolled back; its file
    // is decrypted and renamed, and a second pass would work on the wrong input.
    if ((info->ReportType & kMarkExitDone) != 0) return 1;
    const char* local = View().Krnl.Ctrl->Sys.LocalNodeName;
    if (StrMatch(info->SrcNode, local, kNodeNameChars) == 0 || GetLineApiSec(info->SrcNode) == 0) return 1;
    const auto fail = [&] { return ApiFail(id, kZorErrEncrypt, "zor_getmsg:MessageOperation fail!"); };
    // A negative length counts as empty, as it would turn into a huge size in the allocations
    // below.
    const int inLength = std::max(info->MsgLen, 0);

    if (info->MsgType == BUF_MSG) {
        std::vector<char> out(static_cast<std::size_t>(inLength) + kExitRoom);
        int length = 0;
        if (*content == nullptr && inLength > 0) {
            ErrHere(kErrExit);
            WriteSysLog("In DecryptMessage: parameters is NULL");
            return fail();
        }
        const ExitOutcome outcome =
            CallMsgExit(kDecrypt, kGetSide, info->QueName, BUF_MSG, *content, inLength, out, &length);
        if (outcome == ExitOutcome::Failed) return fail();
        if (outcome == ExitOutcome::Unchanged) return 1;
        // The output lies in its own vector, so it can be copied after the login's content buffer
        // is replaced. *content takes the new pointer even when it is null, and so does not keep
        // the old one.
        char* fresh = NewMsgContent(id, static_cast<std::size_t>(length));
        *content = fresh;
        if (fresh == nullptr) return ApiFail(id, kZorErrMemory, "zor_getmsg:malloc fail!");
        std::memcpy(fresh, out.data(), static_cast<std::size_t>(length));
        info->MsgLen = length;
        return 1;
    }
    // A received file: the exit works on its full path and names its output.
    char name[kFilePathSize] = {};
    const std::size_t nameLength = strnlen(*content, static_cast<std::size_t>(inLength));
    // A name that fills the whole array would leave no room for its terminator.
    if (nameLength >= sizeof name) return ApiFail(id, kZorErrFileName, "zor_getmsg:filename is invalid!");
    std::memcpy(name, *content, nameLength);
    if (CheckPeerFileName(name) != 0)
        return ApiFail(id, kZorErrFileName, "zor_getmsg:filename [%s] is invalid!", name);
    const std::string dir = Env().RcvFilesDir;
    const std::string path = JoinPath(dir, name);
    // Has to come before the exit and the rename, which change the files in the directory.
    if (KeepReceivedFile(id, path, *info) != 0) return -1;
    std::vector<char> out(path.size() + kExitRoom);
    int length = 0;
    const ExitOutcome outcome = CallMsgExit(kDecrypt, kGetSide, info->QueName, FILE_MSG, path.c_str(),
                                            static_cast<int>(path.size()), out, &length);
    if (outcome == ExitOutcome::Failed) return fail();
    if (outcome == ExitOutcome::Unchanged) return 1;
    const std::string exitFile(out.data(), strnlen(out.data(), static_cast<std::size_t>(length)));
    // Both the exit's output and the name it becomes stay below the directory.
    const auto inDir = [&](const std::string& p) {
        // With the directory "/rcv", "/rcv/a" passes, while "/rcv/" has no name left and "/rcvx/a"
        // lacks the slash after the prefix.
        return p.size() > dir.size() + 1 && p.compare(0, dir.size() + 1, dir + "/") == 0 &&
               IsSafePeerFileName(std::string_view(p).substr(dir.size() + 1));
    };
    // The length test keeps the subtraction below from wrapping around.
    if (exitFile.size() <= kPutFileSuffix.size() || !inDir(exitFile)) return fail();
    // The last four characters go without being compared to the suffix: "/rcv/a.dat.cry" becomes
    // "/rcv/a.dat".
    const std::string renamed = exitFile.substr(0, exitFile.size() - kPutFileSuffix.size());
    // The shortened name is checked anew, since a file called just ".cry" would leave only the
    // directory.
    if (!inDir(renamed) || std::rename(exitFile.c_str(), renamed.c_str()) != 0) return fail();
    // Marked only once the rename has succeeded, so a failed attempt does not count as passed.
    if (MarkDone(id, marks, *info, kMarkExitDone) != 0) return -1;
    // The application gets the name relative to the directory, without a terminator: "a.dat" has
    // MsgLen 5.
    const std::string bare = renamed.substr(dir.size() + 1);
    char* fresh = NewMsgContent(id, bare.size());
    *content = fresh;
    if (fresh == nullptr) return ApiFail(id, kZorErrMemory, "zor_getmsg:malloc fail!");
    std::memcpy(fresh, bare.data(), bare.size());
    info->MsgLen = static_cast<int32_t>(bare.size());
    return 1;
}
