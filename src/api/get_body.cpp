/*
 * Undoes encryption and compression on a delivered body, choosing the way by message type. A
 * buffer or event body passes through scratch memory, decryption before decompression, and lands
 * in a new content block that replaces the login's. A file body is only a name, and the file it
 * names is changed in place. As such a step cannot simply be repeated, marks in ReportType and a
 * kept copy of the file guard against doing it twice.
 */
#include "api/get_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/compress.h"
#include "api/content.h"
#include "api/file_keep.h"
#include "crypt/zorcrypt.h"
#include "node/env.h"
#include "node/filenames.h"
#include "node/layout.h"

namespace {

// Room beyond the larger of the declared and the received length.
constexpr std::size_t kRestoreRoom = 20;
// Decryption writes into a buffer of capacity bytes, so the spare room has to cover the cipher's
// padding.
static_assert(kRestoreRoom >= static_cast<std::size_t>(kCryptPadRoom));

}  // namespace

int RestoreBufferBody(ZOR_ID* id, ZORMSG_INFO* info, char** content) {
    const bool crypt = info->CryptFlag == 1;
    const bool packed = info->CompressFlag == 1;
    if (!crypt && !packed) return 0;
    // A bad declared length is reported as a failure of the first step due: decryption when both
    // flags are set.
    const int failure = crypt ? kZorErrDecrypt : kZorErrDecompress;
    // The declared length comes from the sender: it sizes nothing unchecked.
    if (info->OrgMsgLen < 0)
        return ApiFail(id, failure, "zor_getmsg:OrgMsgLen [%d] is invalid!", info->OrgMsgLen);

    // A declared 1000 and a received 300 give 1020 bytes.
    const std::size_t capacity =
        static_cast<std::size_t>(std::max(info->OrgMsgLen, info->MsgLen)) + kRestoreRoom;
    std::vector<char> out, middle;
    try {
        out.resize(capacity);
    } catch (const std::bad_alloc&) {
        return ApiFail(id, kZorErrMemory, "zor_getmsg:malloc fail!");
    }
    const char* in = *content;
    int inLength = info->MsgLen;
    int length = inLength;
    if (crypt) {
        // The plaintext is never longer than the ciphertext, which fits.
        if (CommDecryptData(info->QueName, in, inLength, out.data(), &length) < 0)
            return ApiFail(id, kZorErrDecrypt, "zor_getmsg:CommDecryptData fail!");
        info->MsgLen = length;
        if (packed) {
            // Decompression writes to out, so the plaintext it reads must first move elsewhere.
            middle.assign(out.begin(), out.begin() + length);
            in = middle.data();
            inLength = length;
        }
    }
    if (packed) {
        // In: the capacity offered, 1019 for a buffer of 1020; out: the length produced. The cap
        // keeps the value within an int.
        length = static_cast<int>(std::min<std::size_t>(capacity - 1, INT32_MAX));
        if (ZORDeCompPkt(in, inLength, out.data(), &length) != 0)
            return ApiFail(id, kZorErrDecompress, "zor_getmsg:ZORDeCompPkt fail!");
        info->MsgLen = length;
    }
    // This frees the block that in may still point to, so it waits until the result is complete in
    // out. A step that fails earlier leaves the login's buffer in place.
    char* fresh = NewMsgContent(id, capacity);
    *content = fresh;
    if (fresh == nullptr) return ApiFail(id, kZorErrMemory, "zor_getmsg:malloc fail!");
    std::memcpy(fresh, out.data(), static_cast<std::size_t>(length));
    return 0;
}

int RestoreFileBody(ZOR_ID* id, const ZORMSG_INFO* info, char* content, const TxMarkTarget& marks) {
    if ((info->ReportType & kMarkDecrypted) && (info->ReportType & kMarkDecompressed)) return 0;
    char name[kFilePathSize] = {};
    // The name may fill MsgLen bytes without a terminator, hence the bounded scan.
    const std::size_t length = strnlen(content, static_cast<std::size_t>(info->MsgLen));
    if (length >= sizeof name) return ApiFail(id, kZorErrFileName, "zor_getmsg:filename is invalid!");
    std::memcpy(name, content, length);
    // The name comes from another node: it must stay below the directory.
    if (CheckPeerFileName(name) != 0)
        return ApiFail(id, kZorErrFileName, "zor_getmsg:filename [%s] is invalid!", name);
    // The check may have changed separators in name, so the content gets the same number of bytes
    // back.
    std::memcpy(content, name, length);

    const std::string path = JoinPath(Env().RcvFilesDir, name);
    if (access(path.c_str(), R_OK) != 0) {
        const int err = errno;
        return ApiFail(id, kZorErrNoFile, "zor_getmsg:file [%s] not exist!access err=%d", path.c_str(), err);
    }
    const bool decrypt = info->CryptFlag == 1 && !(info->ReportType & kMarkDecrypted);
    const bool uncompress = info->CompressFlag == 1 && !(info->ReportType & kMarkDecompressed);
    // Must come before the first change to the file; one call covers both steps.
    if ((decrypt || uncompress) && KeepReceivedFile(id, path, *info) != 0) return -1;
    if (decrypt) {
        if (zorDecryptFile(info->QueName, path.c_str()) < 0)
            return ApiFail(id, kZorErrDecrypt, "zor_getmsg:zorDecryptFile fail!");
        // Marked before decompression starts, so that a failure there does not lead to a second
        // decryption.
        if (MarkDone(id, marks, *info, kMarkDecrypted) != 0) return -1;
    }
    if (uncompress) {
        if (ZORDeCompFile(name) != 0) return ApiFail(id, kZorErrDecompress, "zor_getmsg:ZORDeCompFile fail!");
        if (MarkDone(id, marks, *info, kMarkDecompressed) != 0) return -1;
    }
    return 0;
}

int RestoreBody(ZOR_ID* id, ZORMSG_INFO* info, char** content, const TxMarkTarget& marks) {
    // An empty body succeeds whatever its type, since the type is checked only afterwards.
    if (info->MsgLen <= 0) return 0;
    switch (info->MsgType) {
        case FILE_MSG: return RestoreFileBody(id, info, *content, marks);
        case BUF_MSG:
        case EVENT_MSG: return RestoreBufferBody(id, info, content);
        default: return ApiFail(id, kZorErrMsgType, "MsgType is not matching[FILE_MSG/BUF_MSG/EVENT_MSG]");
    }
}
