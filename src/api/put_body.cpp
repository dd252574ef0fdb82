/*
 * Turns a put's content into the bytes to send, held in a PutBody. A buffer is compressed and then
 * encrypted in memory; a file goes through the same two stages on disk, and the body becomes its
 * quoted names. Both paths read the request flags from the message record and write the resulting
 * length back to it. PutBody has no destructor that deletes a temporary file, so a caller that
 * fails later has to call DropTempFile itself.
 */
#include "api/put_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/compress.h"
#include "crypt/zorcrypt.h"
#include "node/filenames.h"
#include "node/layout.h"

namespace {

constexpr std::size_t kWorkRoom = 10;  // beyond MsgLen in the work buffers

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view BaseName(std::string_view path) {
    // "in/a.txt" gives "a.txt"; a path without a slash is returned whole.
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Two blank-separated words; the second may be empty.
void SplitWords(std::string_view text, std::string& first, std::string& second) {
    // Both helpers stop at text.size(), so the substr calls below stay in range even for empty
    // text.
    auto skip = [&](size_t at) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        return at;
    };
    auto word = [&](size_t at) {
        // A NUL ends a word and is not skipped as a blank, so text after it is not taken as the
        // second word.
        size_t end = at;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != '\0') ++end;
        return end;
    };
    size_t start = skip(0);
    size_t end = word(start);
    first.assign(text.substr(start, end - start));
    start = skip(end);
    end = word(start);
    second.assign(text.substr(start, end - start));
}

bool CopyName(std::span<char> to, std::string_view name) {
    // The terminating NUL must fit too; a name that is too long is refused, not cut.
    if (name.size() + 1 > to.size()) return false;
    std::memcpy(to.data(), name.data(), name.size());
    to[name.size()] = '\0';
    return true;
}

}  // namespace

std::string QuotedNames(std::string_view source, std::string_view target) {
    return "\"" + std::string(source) + "\" \"" + std::string(target) + "\"";
}

void PutBody::Own(std::vector<char> bytes, ZORMSG_INFO& msg) {
    // data is taken after the move because it points into owned. A copied PutBody would still
    // point into the original's buffer.
    owned = std::move(bytes);
    data = owned.data();
    length = static_cast<int>(owned.size());
    msg.MsgLen = length;
}

void PutBody::DropTempFile() {
    if (!tempFile.empty()) std::remove(tempFile.c_str());
    // Clearing the name makes a second call do nothing.
    tempFile.clear();
}

int PrepareBufferBody(ZOR_ID* id, ZORMSG_INFO& msg, const char* content, PutBody& body) {
    // Without a transformation the body borrows the caller's pointer, so content must outlive its
    // use. A flag of 4 also ends here: the bytes go out as given.
    body.data = content;
    body.length = msg.MsgLen;
    if (msg.MsgLen <= 0 || (msg.CompressFlag != 1 && msg.CryptFlag != 1)) return 0;

    const std::size_t room = static_cast<std::size_t>(msg.MsgLen) + kWorkRoom;
    std::vector<char> work, out;
    try {
        work.assign(content, content + msg.MsgLen);
        // Both buffers get the same size because the stages swap them.
        work.resize(room);
        out.resize(room);
    } catch (const std::bad_alloc&) {
        return ApiFail(id, kZorErrMemory, "zor_putmsg:malloc fail!");
    }
    int length = msg.MsgLen;
    if (msg.CompressFlag == 1) {
        int packed = length;  // only a smaller result is worth sending
        const int result = ZORCompPkt(work.data(), length, out.data(), &packed);
        if (result < 0) return ApiFail(id, kZorErrCompress, "zor_putmsg:Compress pkt fail!");
        if (result == 0) {
            // After the swap work holds the current bytes again, so the next stage reads work
            // whether or not compression took place.
            std::swap(work, out);
            length = packed;
        } else {
            ApiTrace({2, kTraceCompress}, "zor_putmsg:Compress pkt bigger than source, so dosen't compress!");
            // The plain bytes go on, so the flag must no longer announce a compressed body.
            msg.CompressFlag = 0;
        }
    }
    // Encryption comes second because encrypted bytes hardly compress.
    if (msg.CryptFlag == 1) {
        // The cipher writes up to length + kCryptPadRoom bytes.
        static_assert(kWorkRoom >= static_cast<std::size_t>(kCryptPadRoom));
        int sealed = 0;
        if (CommEncryptData(msg.QueName, work.data(), length, out.data(), &sealed) < 0)
            return ApiFail(id, kZorErrEncrypt, "zor_putmsg:CommEncryptData fail!");
        std::swap(work, out);
        length = sealed;
    }
    // Own takes the length from the vector's size, so the spare room is cut first: 100 bytes
    // packed to 60 leave a 110-byte buffer, trimmed here to 60.
    work.resize(static_cast<std::size_t>(length));
    body.Own(std::move(work), msg);
    return 0;
}

int PrepareFileBody(ZOR_ID* id, ZORMSG_INFO& msg, const char* content, PutBody& body) {
    std::string text(content, static_cast<std::size_t>(msg.MsgLen));
    // This is a plain substring search made before backslashes are converted, hence the four
    // spellings; it also refuses a name such as "dir./x".
    for (const char* dots : {"../", "./", "..\\", ".\\"})
        if (text.find(dots) != std::string::npos)
            return ApiFail(id, kZorErrFileName, "zor_putmsg:filename can't suport ./ or ../!");

    char source[kFilePathSize] = {};
    char target[kFilePathSize] = {};
    bool targetGiven = true;
    if (!text.empty() && text[0] == '"') {
        int quotes = 0;
        if (ParseFileNames(text.data(), static_cast<int>(text.size()), source, target, &quotes) != 0)
            return ApiFail(id, kZorErrFileName, "zor_putmsg:filename is invalid!");
        // Two quoted names take four quotes; with only two, the source stands alone and the target
        // is derived below.
        targetGiven = quotes >= 4;
    } else {
        std::replace(text.begin(), text.end(), '\\', '/');
        std::string first, second;
        SplitWords(text, first, second);
        if (!CopyName(source, first) || !CopyName(target, second))
            return ApiFail(id, kZorErrFileName, "zor_putmsg:filename is invalid!");
        targetGiven = !second.empty();
    }
    if (source[0] == '\0') return ApiFail(id, kZorErrFileName, "zor_putmsg:filename is invalid!");
    if (targetGiven && IsFullPath(target))
        return ApiFail(id, kZorErrFileName, "zor_putmsg:target filename cannot be full path!");

    char ignored[kFilePathSize];
    if (MakeFullPath(source, ignored) != 0)
        return ApiFail(id, kZorErrFileName, "zor_putmsg:filename is invalid!");
    if (access(source, R_OK) != 0) {
        // errno is saved before another call can change it.
        const int err = errno;
        return ApiFail(id, kZorErrNoFile, "zor_putmsg:file [%s] not exist!access err=%d", source, err);
    }
    if (!targetGiven && !CopyName(target, BaseName(source)))
        return ApiFail(id, kZorErrFileName, "zor_putmsg:filename is invalid!");
    // The receiving node stores the file under the target, below its
    // receive-files directory: a name it would refuse is refused here.
    if (!IsSafePeerFileName(target)) return ApiFail(id, kZorErrFileName, "zor_putmsg:filename is invalid!");

    // sent follows the current file through the stages: "f", then "f.Z", then "f.Z.crp".
    std::string sent = source;
    if (msg.CompressFlag == 1) {
        const int result = ZORCompFile(sent.c_str());
        if (result < 0)
            return ApiFail(id, kZorErrCompress, "zor_putmsg:Compress file [%s] fail!", sent.c_str());
        if (result == 0) {
            sent += ".Z";
            body.tempFile = sent;
        } else {
            ApiTrace({2, kTraceCompress},
                     "zor_putmsg:Compress file bigger than source, so dosen't compress!");
            msg.CompressFlag = 0;
        }
    }
    if (msg.CryptFlag == 1) {
        if (zorEncryptFile(msg.QueName, sent.c_str()) < 0) {
            body.DropTempFile();
            return ApiFail(id, kZorErrEncrypt, "zor_putmsg:Encrypt file [%s] fail!", sent.c_str());
        }
        // tempFile holds one name, so the ".Z" file is removed before ".crp" takes its place.
        // Without compression it is empty and the source stays.
        body.DropTempFile();
        sent += ".crp";
        body.tempFile = sent;
    }
    body.Own(QuotedNames(sent, target), msg);
    return 0;
}
