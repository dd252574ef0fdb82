// Whether a drive keeps the node's minimum free space, for one write (at
// start) or for a stream of blocks (a received file).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The last reading of a drive's free space, answering for the blocks written
// after it until it may be out of date.
//
// The blocks this node writes are counted against the room the reading left
// above the minimum: a block is let through unasked only while the blocks
// before it still leave the minimum free, exactly what a reading before each
// block would find if nothing else wrote to the drive. What other writers
// take meanwhile is seen at the next reading, at most kMostUnasked bytes of
// this node's or kLongestUnasked later; so the node itself takes the drive
// below the minimum by at most kMostUnasked plus one block, where a reading
// per block allowed one block.
class FreeSpaceGauge {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t kMostUnasked = std::int64_t{1} << 20;
    static constexpr Clock::duration kLongestUnasked = std::chrono::milliseconds(100);

    // Whether the last reading answers for the next block written under
    // path while minK kilobytes must stay free.
    bool Covers(std::string_view path, std::int64_t minK, Clock::time_point now) const;
    // A reading that found freeK kilobytes (at least minK) free.
    void Read(std::string_view path, std::int64_t minK, std::uint32_t freeK, Clock::time_point now);
    void Took(std::size_t bytes) { written_ += static_cast<std::int64_t>(bytes); }
    void Forget() { read_ = false; }

private:
    bool read_ = false;
    std::string path_;
    std::int64_t minK_ = 0;
    std::int64_t room_ = 0;       // bytes above the minimum at the reading
    std::int64_t written_ = 0;    // bytes let through since
    Clock::time_point readAt_{};
};

// JudgeDiskSpace for a block of `bytes` about to be written under path, one
// of a stream: the drive is asked for the first block of a message and then
// only when the last reading no longer answers (FreeSpaceGauge). 0 enough,
// 1 not enough (logged).
int JudgeDiskSpaceFor(const char* path, std::size_t bytes, bool firstOfMessage);
