// Bytes read off a line's socket ahead of the packet being assembled: one
// read takes whatever the socket holds, and the packets in it are served
// from here, so a stream of packets costs one system call for many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class LineInput {
public:
    // Room for one read; a socket buffer's worth of small packets.
    static constexpr std::size_t kCapacity = 128 * 1024;

    std::size_t Waiting() const { return end_ - begin_; }
    // Moves waiting bytes into `into`, as many as fit; the count moved.
    std::size_t TakeInto(std::span<std::uint8_t> into);
    // The room for the next read, what waits moved to the front first.
    std::span<std::uint8_t> Room();
    void Filled(std::size_t bytes) { end_ += bytes; }
    // Forgets what waits and gives the memory back (the line closed).
    void Drop();

    // Whether the socket may be read again in this pass: false once a read
    // came back short, which means the socket held no more.
    bool mayRead = true;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The input of a line, made on first use.
LineInput& InputOf(int sipIdx);
// Drops the bytes read ahead on a line: they belong to a connection that is
// gone or not yet made.
void DropLineInput(int sipIdx);
// Whether bytes wait on a line: its next packet can be (partly) served
// without the socket being readable.
bool LineInputWaiting(int sipIdx);
