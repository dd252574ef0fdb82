/*
 * Moves long message bodies through files. On the sending side NeedsBigPacket decides and
 * SpillToBigPacket writes the body out, leaving a file message in its place. On the receiving side
 * LoadBigPkt turns such a message back into a buffer message, and DropBigPkt removes the file
 * afterwards.
 */
#include "api/big_packet.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/content.h"
#include "node/env.h"
#include "node/filenames.h"
#include "node/layout.h"
#include "node/segments.h"

namespace {

constexpr long kKiloByte = 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Needs an attached process, because the limit is read from the kernel segment. A MaxPktSize of 0
// turns big packets off. With 4, a body of 4096 bytes still goes as it is and one of 4097 goes
// through a file.
bool NeedsBigPacket(const ZORMSG_INFO& msg, int length) {
    const int maxKb = View().Krnl.Ctrl->Sys.MaxPktSize;
    return msg.MsgType == BUF_MSG && maxKb > 0 && static_cast<long>(length) > maxKb * kKiloByte;
}

int SpillToBigPacket(ZOR_ID* id, ZORMSG_INFO& msg, PutBody& body) {
    const std::string name = BigPktName(msg.SrcNode, msg.MsgId);
    const std::string path = JoinPath(Env().SndFilesDir, name);
    File file(std::fopen(path.c_str(), "wb+"));
    if (!file) return ApiFail(id, kZorErrOpenFile, "Open bigfile [%s] Failed", path.c_str());
    const auto length = static_cast<std::size_t>(body.length);
    // The flush belongs to the test: fwrite may only fill the stdio buffer, and a full disk would
    // otherwise show first at the close, whose result is not looked at.
    if (std::fwrite(body.data, 1, length, file.get()) != length || std::fflush(file.get()) != 0) {
        file.reset();
        std::remove(path.c_str());
        return ApiFail(id, kZorErrWriteFile, "Write bigfile [%s] Failed!", path.c_str());
    }
    file.reset();
    // The body's bytes are in the file by now, so the body can be replaced with the two names.
    body.Own(QuotedNames(path, name), msg);
    body.tempFile = path;
    msg.MsgType = FILE_MSG;
    msg.BigPktFlag = 1;
    return 0;
}

int LoadBigPkt(ZOR_ID* id, ZORMSG_INFO* info, char** content, std::string* loaded) {
    char name[kFilePathSize] = {};
    // The content need not end in a NUL: the scan stops at MsgLen, and a negative MsgLen counts as
    // 0.
    const std::size_t length = strnlen(*content, static_cast<std::size_t>(std::max(info->MsgLen, 0)));
    if (length >= sizeof name) return ApiFail(id, kZorErrFileName, "bigfile name is too long!");
    std::memcpy(name, *content, length);
    // The name comes from the kernel's content: it must stay below the directory.
    if (CheckPeerFileName(name) != 0) return ApiFail(id, kZorErrFileName, "bigfile [%s] is invalid!", name);
    const std::string path = JoinPath(Env().RcvFilesDir, name);
    if (access(path.c_str(), R_OK) != 0) {
        // errno is saved at once, before building the log call can change it.
        const int err = errno;
        return ApiFail(id, kZorErrNoFile, "bigfile [%s] not exist!access err=%d", path.c_str(), err);
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return ApiFail(id, kZorErrOpenFile, "Open bigfile [%s] Failed!", path.c_str());
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return ApiFail(id, kZorErrReadFile, "Read bigfile [%s] Failed!", path.c_str());
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    // MsgLen is an int32_t, and the buffer gets 10 bytes more than the file; the bound keeps both
    // within that range.
    if (size < 0 || size > INT32_MAX - 10) return ApiFail(id, kZorErrReadFile, "Read bigfile [%s] Failed!", path.c_str());
    // The name was copied out above, so the old content is no longer needed once a new buffer is
    // asked for.
    char* buffer = NewMsgContent(id, static_cast<std::size_t>(size) + 10);
    *content = buffer;
    if (buffer == nullptr) return ApiFail(id, kZorErrMemory, "malloc fail!");
    if (std::fread(buffer, 1, static_cast<std::size_t>(size), file.get()) != static_cast<std::size_t>(size)) {
        FreeMsgContent(id);
        *content = nullptr;
        return ApiFail(id, kZorErrReadFile, "Read bigfile [%s] Failed!", path.c_str());
    }
    // The record changes only after the whole file was read; a failed load leaves it describing
    // the file message.
    info->MsgType = BUF_MSG;
    info->BigPktFlag = 0;
    info->MsgLen = static_cast<int32_t>(size);
    *loaded = path;
    return 0;
}

void DropBigPkt(const ZOR_ID* id, const std::string& path) {
    if (id->transFlag != 1) std::remove(path.c_str());
}

int ReadBigPkt(ZOR_ID* id, ZORMSG_INFO* info, char** content) {
    std::string path;
    if (LoadBigPkt(id, info, content, &path) != 0) return -1;
    DropBigPkt(id, path);
    return 0;
}
