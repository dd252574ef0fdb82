/*
 * Remembers how far each outgoing file message has been read, by send queue and message index.
 * StartSentFile sets the position to 0, FindSentFile gives the entry back for the next block,
 * ReadSentFile moves it on, and EndSentFile drops it.
 */
#include "kernel/sndq/sent_file.h"

#include <map>
#include <utility>

#include "kernel/rcvq/rcvq_files.h"

namespace {

// Loop thread only.
std::map<std::pair<int, int>, SentFile>& SentFiles() {
    static std::map<std::pair<int, int>, SentFile> files;
    return files;
}

// An entry goes stale once the lookup no longer yields the descriptor it was started with.
bool StillOpen(int sndQIdx, int msgIdx, const SentFile& file) {
    return file.fd >= 0 && MsgFileFd(QueSide::Snd, sndQIdx, msgIdx, file.fileFp) == file.fd;
}

}  // namespace

void StartSentFile(int sndQIdx, int msgIdx, std::int32_t fileFp, int fd, std::int64_t size) {
    auto& files = SentFiles();
    // Sweeps stale entries of all messages, which also ends their read-ahead.
    std::erase_if(files, [](const auto& entry) { return !StillOpen(entry.first.first, entry.first.second, entry.second); });
    SentFile& file = files[{sndQIdx, msgIdx}];
    file = SentFile{fileFp, fd, 0, nullptr};
    if (size >= kReadAheadFrom) file.ahead = std::make_unique<FileReadAhead>(fd, size, 0);
}

// The pointer holds until the entry is erased; adding others does not move it.
SentFile* FindSentFile(int sndQIdx, int msgIdx, std::int32_t fileFp) {
    auto& files = SentFiles();
    const auto found = files.find({sndQIdx, msgIdx});
    if (found == files.end() || found->second.fileFp != fileFp || !StillOpen(sndQIdx, msgIdx, found->second))
        return nullptr;
    return &found->second;
}

ssize_t ReadSentFile(SentFile& file, std::span<char> out) {
    const bool ready = !out.empty() && file.ahead && file.ahead->Take(file.at, out);
    const ssize_t got = ready ? static_cast<ssize_t>(out.size()) : ReadUpTo(file.fd, out, file.at);
    // Advances by the bytes really read, so a short read resumes right behind them.
    if (got > 0) file.at += got;
    return got;
}

void EndSentFile(int sndQIdx, int msgIdx) { SentFiles().erase({sndQIdx, msgIdx}); }
