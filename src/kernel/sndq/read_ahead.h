// Reading a file ahead of the kernel's loop.
//
// A file message is sent block by block in file order; a worker thread reads
// the next pieces of its file while the loop sends, so that the loop takes a
// block with a copy instead of a system call. The worker only reads: it
// touches no table and logs nothing. It reads through its own duplicate of
// the file's descriptor, so the message's file may be closed at any time.
// The loop reads for itself whatever is not ready; a read error is therefore
// always met, and reported, by the loop's own read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>

// Reads up to out.size() bytes at offset at; fewer only at the end of the
// file or on an error. The bytes read.
ssize_t ReadUpTo(int fd, std::span<char> out, std::int64_t at);

class FileReadAhead {
public:
    // Pieces of this many bytes, at most kDepth of them ready at a time.
    static constexpr std::size_t kPieceSize = std::size_t{128} << 10;
    static constexpr std::size_t kDepth = 4;

    // Reads fd's bytes from offset from up to size. Inactive (every Take
    // fails) when fd cannot be duplicated.
    FileReadAhead(int fd, std::int64_t size, std::int64_t from, std::size_t pieceSize = kPieceSize);
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // Copies the bytes at offset at into out when they are read already;
    // false when not (the caller reads them). A request away from where this
    // reads ahead (a resend from an earlier position, say) restarts the
    // reading behind the request.
    bool Take(std::int64_t at, std::span<char> out);

private:
    struct Hub;
    struct State;
    static std::shared_ptr<Hub> TheHub();
    std::shared_ptr<Hub> hub_;  // the worker, joined when its last user goes
    std::shared_ptr<State> state_;
};
