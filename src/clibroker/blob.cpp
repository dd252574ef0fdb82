/*
 * Holds a body of fixed total size either inside the record or in a file whose path then occupies
 * the same Value bytes; Size alone decides which. Blob_Init gives an empty Blob to be filled by
 * appends, Blob_InitFile one that is already full, and reads work on both. The file is opened and
 * closed within each call, so a record holds no handle and can be copied as plain bytes. The path
 * lives only in the record, so Blob_Unlink has to come before Blob_Clear.
 */
#include "clibroker/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "clibroker/clilog.h"
#include "clibroker/file_names.h"
#include "node/log_text.h"

namespace {

std::mutex g_nodeNameLock;
std::string g_nodeName;

std::string NodeName() {
    const std::lock_guard lock(g_nodeNameLock);
    return g_nodeName;
}

int RandomNumber() {
    // One engine per thread, so drawing needs no lock. The mask clears the top bit and keeps the
    // result from being negative.
    thread_local std::minstd_rand engine(std::random_device{}());
    return static_cast<int>(engine() & 0x7fffffff);
}

// The Blob file name: a unique temporary name in the directory for the
// node's prefix, then the thread, the time and a random number, drawn again
// while a file of that name exists.
int MakeBlobFileName(Blob* blob, const char* directory) {
    const std::string node = NodeName();
    if (node.empty()) {
        CliErrHere(kBlobErrOpen);
        CliErrLog("zor_getlocalname failed, cannot generate temp file name for blob data");
        return -1;
    }
    const unsigned thread = static_cast<unsigned>(gettid());
    const std::string temp = UniqueTempName(directory ? directory : "", node + "jms_", thread);
    if (temp.empty()) {
        CliErrHere(kBlobErrOpen);
        CliErrLog("cannot generate temp file name for blob data");
        return -1;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string name;
    do {
        char suffix[80];
        // Thread 41 at 1700000000123 ms gives "_41_T1700000000_123_" and then the random number.
        // Thread and time are fixed before the loop, so only that last number changes from one try
        // to the next.
        std::snprintf(suffix, sizeof suffix, "_%u_T%lld_%d_%d", thread, static_cast<long long>(millis / 1000),
                      static_cast<int>(millis % 1000), RandomNumber());
        name = temp + suffix;
    } while (access(name.c_str(), F_OK) == 0);
    // The terminator must fit too: with 4096 bytes in Value the longest accepted name is 4095
    // characters.
    if (name.size() >= sizeof blob->Value) {
        CliErrHere(kBlobErrOpen);
        CliErrLog("cannot generate temp file name for blob data");
        return -1;
    }
    std::memcpy(blob->Value, name.c_str(), name.size() + 1);
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "Blob_Init: filename=%s", LogSafeField(blob->Value).c_str());
    return 0;
}

// Reads n bytes at offset of the file into destination: the count or -1.
int ReadFilePart(const char* path, int32_t offset, int32_t n, void* destination) {
    std::FILE* file = std::fopen(path, "rbe");
    if (!file) {
        CliErrHere(kBlobErrOpen);
        CliErrLog("Blob: c_fopen(%s, rb) for read blob's value failed", path);
        return -1;
    }
    // The caller has already clipped n to the stored size, so anything short of n bytes is an
    // error and not an end of file.
    int result = n;
    if (std::fseek(file, offset, SEEK_SET) != 0) {
        CliErrHere(kBlobErrSeek);
        CliErrLog("Blob: c_fseek(%p, %d, SEEK_SET) failed for read blob's value", static_cast<void*>(file), offset);
        result = -1;
    } else if (std::fread(destination, 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n)) {
        CliErrHere(kBlobErrRead);
        CliErrLog("Blob: c_fread(%p, 1, %d, %p) failed for read blob's value", destination, n,
                  static_cast<void*>(file));
        result = -1;
    }
    std::fclose(file);
    return result;
}

int AppendToFile(const char* path, const void* data, int32_t n) {
    // Opening with r+ keeps the bytes of earlier appends, where w would truncate them. So w is
    // used only when the file does not exist yet, which is the case at the first append; any other
    // open error is reported.
    std::FILE* file = std::fopen(path, "r+be");
    if (!file && errno == ENOENT) file = std::fopen(path, "wbe");
    if (!file) {
        CliErrHere(kBlobErrOpen);
        CliErrLog("Blob: c_fopen(%s) failed", path);
        return -1;
    }
    int result = 0;
    // An r+ stream starts at offset 0, and without this seek the new bytes would overwrite the
    // first ones.
    if (std::fseek(file, 0, SEEK_END) != 0) {
        CliErrHere(kBlobErrSeek);
        CliErrLog("Blob: c_fseek(%p) filename=%s failed", static_cast<void*>(file), path);
        result = -1;
    } else if (const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(n), file);
               written != static_cast<std::size_t>(n)) {
        CliErrHere(kBlobErrWrite);
        CliErrLog("Blob: c_fwrite(%p, 1, %d, %p)=%d failed. filename=%s failed", data, n, static_cast<void*>(file),
                  static_cast<int>(written), path);
        result = -1;
    }
    // Taken now for the log line below, because the stream may not be used once fclose has run.
    const int handle = fileno(file);
    // Buffered bytes may reach the disk only at the close, so a failure here counts as a failed
    // write. An error already logged above is not logged a second time.
    if (std::fclose(file) != 0 && result == 0) {
        CliErrHere(kBlobErrWrite);
        CliErrLog("Blob: c_fclose(%d)failed. filename=%s", handle, path);
        result = -1;
    }
    return result;
}

}  // namespace

void Blob_SetNodeName(const char* nodeName) {
    const std::lock_guard lock(g_nodeNameLock);
    // Null is stored as an empty name, which MakeBlobFileName refuses.
    g_nodeName = nodeName ? nodeName : "";
}

int Blob_Init(Blob* blob, int32_t total, const char* directory) {
    if (!blob) return -1;
    Blob_Clear(blob);
    if (total < 0) {
        CliErrHere(kBlobErrBound);
        CliErrLog("Blob_Init: invalid size(%d)", total);
        return -1;
    }
    blob->Size = total;
    // A total of 4096 stays in memory; 4097 needs a file name.
    if (total <= kBlobMemorySize) return 0;
    if (MakeBlobFileName(blob, directory) == 0) return 0;
    // Size is already set at this point; clearing it keeps the failed Blob from passing for a file
    // Blob with no path.
    Blob_Clear(blob);
    return -1;
}

int Blob_InitFile(Blob* blob, const char* path) {
    if (!blob) return -1;
    Blob_Clear(blob);
    std::FILE* file = path ? std::fopen(path, "rbe") : nullptr;
    if (!file) {
        CliErrHere(kBlobErrOpen);
        CliErrLog("Blob_InitFile: cannot open file(%s)", path ? path : "");
        return -1;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    // Both sizes are int32_t, so a larger file cannot be described. The seek back to the start is
    // needed for the read below.
    if (size < 0 || size > INT32_MAX || std::fseek(file, 0, SEEK_SET) != 0) {
        CliErrHere(kBlobErrSeek);
        CliErrLog("Blob: c_fseek(%p) filename=%s failed", static_cast<void*>(file), path);
        std::fclose(file);
        return -1;
    }
    int result = 0;
    if (size <= kBlobMemorySize) {
        const std::size_t got = std::fread(blob->Value, 1, static_cast<std::size_t>(size), file);
        if (got != static_cast<std::size_t>(size)) {
            CliErrHere(kBlobErrRead);
            CliErrLog("Blob_InitFile: fread(%p, 1, %d, %p) = %d, failed", static_cast<void*>(blob->Value),
                      static_cast<int>(size), static_cast<void*>(file), static_cast<int>(got));
            result = -1;
        }
    } else if (std::strlen(path) >= sizeof blob->Value) {
        CliErrHere(kBlobErrOpen);
        CliErrLog("Blob_InitFile: cannot open file(%s)", path);
        result = -1;
    } else {
        std::strcpy(blob->Value, path);
    }
    std::fclose(file);
    if (result != 0) {
        Blob_Clear(blob);
        return -1;
    }
    // The sizes are set only after everything has succeeded. As they are equal, the Blob is full
    // and a later append is refused.
    blob->Size = static_cast<int32_t>(size);
    blob->ValueSize = static_cast<int32_t>(size);
    return 0;
}

int Blob_AppendValue(Blob* blob, const void* data, int32_t n) {
    if (!blob) return -1;
    // The sum is made in 64 bits so that it cannot wrap. With Size 10 and 8 bytes stored, n = 2 is
    // accepted and n = 3 gives 11 and is refused.
    if (n < 1 || static_cast<int64_t>(blob->ValueSize) + n > blob->Size) {
        CliErrHere(kBlobErrBound);
        CliErrLog("Blob_AppendValue: size of blob exceed; valuesize=%d, size=%d, blob.size=%d", blob->ValueSize, n,
                  blob->Size);
        return -1;
    }
    if (Blob_IsFile(blob)) {
        if (AppendToFile(blob->Value, data, n) != 0) return -1;
    } else {
        std::memcpy(blob->Value + blob->ValueSize, data, static_cast<std::size_t>(n));
    }
    blob->ValueSize += n;
    return 0;
}

int Blob_ReadValue(const Blob* blob, int32_t offset, int32_t n, void* destination) {
    if (!blob || offset < 0 || n < 0) return -1;
    if (offset >= blob->ValueSize) return 0;
    // With 5000 bytes stored, offset 4900 and n = 200 give a count of 100. The check above keeps
    // the difference positive.
    const int32_t count = std::min(n, blob->ValueSize - offset);
    if (count == 0) return 0;
    if (Blob_IsFile(blob)) return ReadFilePart(blob->Value, offset, count, destination);
    std::memcpy(destination, blob->Value + offset, static_cast<std::size_t>(count));
    return count;
}

int32_t Blob_GetValueSize(const Blob* blob) { return blob ? blob->ValueSize : 0; }

// Goes by the declared total, not by the bytes stored: a Blob set up for 5000 bytes is a file Blob
// before its first append.
bool Blob_IsFile(const Blob* blob) { return blob && blob->Size > kBlobMemorySize; }

void Blob_Copy(Blob* destination, const Blob* source) { std::memcpy(destination, source, sizeof(Blob)); }

// The record is left as it was, so a second call tries the same path again and fails. It also
// fails for a file Blob that was never appended to, as no file exists yet.
int Blob_Unlink(const Blob* blob) {
    if (!Blob_IsFile(blob)) return 0;
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "Blob_Unlink(filename =%s)", LogSafeField(blob->Value).c_str());
    if (unlink(blob->Value) != 0) {
        CliErrHere(kBlobErrUnlink);
        CliErrLog("Blob_Unlink: unlink(%s) failed", LogSafeField(blob->Value).c_str());
        return -1;
    }
    return 0;
}

void Blob_Clear(Blob* blob) { std::memset(blob, 0, sizeof(Blob)); }
