// Passing packets on toward nodes that are not this one: the next hop of a
// destination (the adjacent node itself, or the first usable route), the
// default queue that carries the packet there, and the answer to a packet
// that cannot be passed on. Kernel main thread only.
#pragma once

#include <cstdint>
#include <span>

// zor_onrouted (kernel_steps.h) results.
inline constexpr int kRoutedQueued = 0;
inline constexpr int kRoutedDropped = 1;     // no next hop: dropped without an answer
inline constexpr int kRoutedAnswered = -1;   // refused and answered to the sender

// AckCodes of a refused transit packet (both recoverable: the sender keeps
// the message and tries again).
inline constexpr std::int16_t kAckNoFreeSlot = 2;
inline constexpr std::int16_t kAckUnreachable = 22;

// Default queue of the next hop toward a node, or -2 when there is none.
int GetDefaultQueByDest(const char* name);
// The same, for a packet that came in on line fromLine: a next hop on that
// very line is a route loop (loop set, -2).
int NextHopQueue(const char* name, int fromLine, bool& loop);
// Answers a message block or check request that could not be routed with
// its AckCode (already set in the packet): the packet becomes the
// acknowledgement or check answer and goes back on its line, or waits on
// the line's default queue (dropped, logged, without a free slot). Other
// packets are not answered.
void SndAckForRoutedError(int sipIdx, std::span<std::uint8_t> packet);

