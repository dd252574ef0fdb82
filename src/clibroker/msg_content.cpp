/*
 * Keeps one message content either in a heap buffer or behind a file descriptor, and gives both
 * the same append and read calls. An Init call sets Kind and FullSize; appends then raise
 * ValueSize until the two sizes meet, which is what counts as complete. Contents built from
 * existing data or an existing file start out complete. A received file belongs to the record
 * through DeleteFlag until MsgContent_SetDeleteFlag clears it, and MsgContent_Free removes it
 * otherwise. The Init calls overwrite the record without closing a descriptor, so a record that
 * still holds a file must go through MsgContent_Free first.
 */
#include "clibroker/msg_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "clibroker/clilog.h"
#include "clibroker/file_names.h"
#include "node/env.h"
#include "node/filenames.h"

namespace {

// The size includes the terminating zero: a 256-byte field takes 255 characters. Longer text is
// refused, not cut, and the field stays untouched.
bool CopyField(char* field, std::size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

int NotValid(const char* name) {
    CliErrHere(kContentErrName);
    CliErrLog("file name(%s) is not valide", name ? name : "");
    return -1;
}

// Sizes stay below INT32_MAX. A size of 0 succeeds without a buffer, so Data stays null and users
// of the record must allow for that.
int AllocMemory(MsgContent* content, int64_t size) {
    if (size < 0 || size >= INT32_MAX) {
        CliErrHere(kContentErrBound);
        CliErrLog("cannot allocate memory(size=%lld) for store msg content", static_cast<long long>(size));
        return -1;
    }
    *content = MsgContent{};
    if (size > 0) {
        // The extra byte is never counted in FullSize and stays zero, so the buffer can be read as
        // a C string. nothrow turns a failed allocation into the null test below.
        content->Data.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]());
        if (!content->Data) {
            CliErrHere(kContentErrBound);
            CliErrLog("cannot allocate memory(size=%lld) for store msg content", static_cast<long long>(size));
            return -1;
        }
    }
    content->InUse = 1;
    content->Kind = kMsgContentMemory;
    content->FullSize = size;
    return 0;
}

}  // namespace

// data must hold size bytes; it may be null only when size is 0.
int MsgContent_InitMemory(MsgContent* content, int64_t size, const void* data) {
    if (AllocMemory(content, size) != 0) return -1;
    if (size > 0) std::memcpy(content->Data.get(), data, static_cast<std::size_t>(size));
    content->ValueSize = size;
    return 0;
}

int MsgContent_InitEmpty(MsgContent* content, int64_t size) { return AllocMemory(content, size); }

// The order matters: the name is checked first, then the disk, and only then are directories and
// the file made. A size of 0 is accepted and makes the content complete at once.
int MsgContent_InitRecvFile(MsgContent* content, int literal, const char* directory, const char* name,
                            int64_t size) {
    *content = MsgContent{};
    std::string given = name ? name : "";
    if (literal == 0) {
        ClientNames names;
        if (!SplitClientNames(given, &names)) return NotValid(name);
        given = names.Source;
    }
    // Checked before anything is made: a client's name stays inside the
    // directory.
    const std::string file = ClientFileName(given);
    if (file.empty() || size < 0) return NotValid(name);
    const std::string path = JoinPath(directory ? directory : "", file);
    if (!CopyField(content->Name, sizeof content->Name, file) ||
        !CopyField(content->Path, sizeof content->Path, path)) {
        *content = MsgContent{};
        return NotValid(name);
    }
    if (access(path.c_str(), F_OK) == 0) {
        CliErrHere(kContentErrName);
        CliErrLog("file (%s) already exists", path.c_str());
        *content = MsgContent{};
        return -2;
    }
    // O_EXCL makes the creation itself decide: a file that appears after the access check still
    // gives EEXIST and -2. If the directories cannot be made, Fd keeps its -1 and the failure
    // branch below handles both cases.
    if (MakeParentDirectories(directory ? directory : "", file, &content->MadeDirectories)) content->Fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (content->Fd < 0) {
        // errno is read first, before the logging and clean-up calls can change it.
        const bool exists = errno == EEXIST;
        CliErrHere(kContentErrName);
        CliErrLog(exists ? "file (%s) already exists" : "cannot open src file (%s) ", path.c_str());
        RemoveMadeDirectories(content->MadeDirectories);
        *content = MsgContent{};
        return exists ? -2 : -1;
    }
    content->InUse = 1;
    content->Kind = kMsgContentFile;
    // From here MsgContent_Free deletes the file, so a transfer that breaks off leaves no partial
    // file behind.
    content->DeleteFlag = 1;
    content->FullSize = size;
    return 0;
}

int MsgContent_InitSendFile(MsgContent* content, int literal, const char* directory, const char* name) {
    *content = MsgContent{};
    std::string source = name ? name : "";
    std::string field = source;
    if (literal == 0) {
        ClientNames names;
        if (!SplitClientNames(source, &names)) return NotValid(name);
        if (IsFullPath(names.Target.c_str()) && names.Target.front() != '/') {
            CliErrHere(kContentErrName);
            CliErrLog("target filename(%s) cannot be full path! ", names.Target.c_str());
            return -2;
        }
        source = names.Source;
        field = "\"" + names.Target + "\"";
    }
    const std::string file = ClientFileName(source);
    if (file.empty()) return NotValid(name);
    const std::string path = JoinPath(directory ? directory : "", file);
    if (!CopyField(content->Name, sizeof content->Name, field) ||
        !CopyField(content->Path, sizeof content->Path, path)) {
        *content = MsgContent{};
        return NotValid(name);
    }
    content->Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (content->Fd < 0) {
        CliErrHere(kContentErrName);
        CliErrLog("cannot open src file (%s) ", path.c_str());
        *content = MsgContent{};
        return -2;
    }
    // The size is taken once, here. Bytes added to the file later are not served, and if it
    // shrinks, reads of the lost part fail.
    const off_t size = lseek(content->Fd, 0, SEEK_END);
    if (size < 0 || lseek(content->Fd, 0, SEEK_SET) != 0) {
        CliErrHere(kContentErrSeek);
        CliErrLog("cannot seek src file (%s) to the end", path.c_str());
        close(content->Fd);
        *content = MsgContent{};
        return -2;
    }
    content->InUse = 1;
    content->Kind = kMsgContentFile;
    content->FullSize = size;
    content->ValueSize = size;
    return 0;
}

// Appends are all or nothing as far as ValueSize tells. With FullSize 10 and ValueSize 8, n = 2
// fits and completes the content, while n = 3 is refused. A FullSize of 0 refuses even n = 0.
int MsgContent_Append(MsgContent* content, const void* data, int64_t n) {
    if (n < 0 || content->FullSize == 0 || content->ValueSize + n > content->FullSize) {
        CliErrHere(kContentErrBound);
        CliErrLog("MsgContent: size of Msg exceed; valuesize=%lld, size=%lld, blob.size=%lld",
                  static_cast<long long>(content->ValueSize), static_cast<long long>(n),
                  static_cast<long long>(content->FullSize));
        return -1;
    }
    if (content->Kind == kMsgContentMemory) {
        std::memcpy(content->Data.get() + content->ValueSize, data, static_cast<std::size_t>(n));
        content->ValueSize += n;
        return 0;
    }
    const auto* bytes = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < n) {
        // Writes at an explicit offset, because pwrite may store fewer bytes than asked. An
        // interrupted call is repeated; a result of 0 counts as failure so the loop cannot spin.
        const ssize_t wrote = pwrite(content->Fd, bytes + done, static_cast<std::size_t>(n - done),
                                     static_cast<off_t>(content->ValueSize + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            CliErrHere(kContentErrWrite);
            CliErrLog("MsgContent: c_fwrite(%p, 1, %lld, %d)=%lld failed. filename=%s failed", data,
                      static_cast<long long>(n), content->Fd, static_cast<long long>(done), content->Path);
            return -1;
        }
        done += wrote;
    }
    // Raised only after the last byte is written, so after a failure the next append starts at the
    // same offset again.
    content->ValueSize += n;
    return 0;
}

// Bounded by ValueSize, not FullSize, so a content still being filled can be read as far as it
// goes. With ValueSize 100, offset 90 and n = 20, the count is 10.
int64_t MsgContent_ReadValue(MsgContent* content, int64_t offset, int64_t n, void* destination) {
    if (offset < 0 || n < 0) return -1;
    if (offset >= content->ValueSize) return 0;
    const int64_t count = std::min(n, content->ValueSize - offset);
    if (content->Kind == kMsgContentMemory) {
        std::memcpy(destination, content->Data.get() + offset, static_cast<std::size_t>(count));
        return count;
    }
    auto* bytes = static_cast<char*>(destination);
    int64_t done = 0;
    while (done < count) {
        const ssize_t got = pread(content->Fd, bytes + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // End of file before count bytes is an error too, not a short read, because ValueSize
        // promised them.
        if (got <= 0) {
            CliErrHere(kContentErrRead);
            CliErrLog("Blob: c_fread(%p, 1, %lld, %d) failed for read blob's value", destination,
                      static_cast<long long>(count), content->Fd);
            return -1;
        }
        done += got;
    }
    return count;
}

// The pointer belongs to the record and ends with MsgContent_Free or the next Init. An empty
// memory content gives "" and not null, which is kept for incomplete contents.
const char* MsgContent_GetData(const MsgContent* content) {
    if (content->ValueSize != content->FullSize) {
        CliErrHere(kContentErrBound);
        CliErrLog("cannot get msg content, as msgcontent hasn't be full filled(valuesize=%lld, fullsize=%lld",
                  static_cast<long long>(content->ValueSize), static_cast<long long>(content->FullSize));
        return nullptr;
    }
    if (content->Kind == kMsgContentFile) return content->Name;
    return content->Data ? content->Data.get() : "";
}

int MsgContent_SetDeleteFlag(MsgContent* content, int32_t flag) {
    if (content->Kind != kMsgContentFile) return -1;
    if (flag == 0) {
        if (content->ValueSize != content->FullSize) {
            CliErrHere(kContentErrBound);
            CliErrLog("the file message's content hasn't been all saved(all=%lld, saved=%lld)",
                      static_cast<long long>(content->FullSize), static_cast<long long>(content->ValueSize));
            return -1;
        }
        // Closed before the flag is cleared, since close can still report a write error. On
        // failure the flag keeps its value and MsgContent_Free still deletes the file; Fd is set
        // to -1 so the descriptor is not closed twice.
        if (content->Fd >= 0 && close(content->Fd) != 0) {
            content->Fd = -1;
            CliErrHere(kContentErrWrite);
            CliErrLog("cannot close file when file's content has all been saved");
            return -1;
        }
        content->Fd = -1;
    }
    content->DeleteFlag = flag;
    return 0;
}

// The file is unlinked before its directories are removed, as a directory must be empty to go. The
// final reset makes a second call do nothing.
void MsgContent_Free(MsgContent* content) {
    if (content->Fd >= 0) close(content->Fd);
    if (content->Kind == kMsgContentFile && content->DeleteFlag == 1 && content->Path[0] != '\0') {
        unlink(content->Path);
        RemoveMadeDirectories(content->MadeDirectories);
    }
    *content = MsgContent{};
}
