// The kernel's calls into the site's exit library on node lines: the
// security exit that runs the exchange before registration, and the data exit
// that may replace the body of every message block a line carries.
//
// The library record is process-wide. The security exit keeps the library
// loaded between calls; the data exit loads it for one call and frees it
// again. A library or entry point that cannot be loaded makes the call fail
// (result 0), which the callers treat as an exit failure.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/kernel_steps.h"
#include "kernel/records/lines_records.h"

// The exit library's security exit: round, the connecting node's name, the
// input, the output room (in) and output length (out), the exit's status.
int SecChannelExit(int round, const char* node, const char* input, int inLen, char* output, int* outLen,
                   int* status);
// The data exit: direction (kDataExitSending, kDataExitReceiving), the
// receiving node's name, the data, the output room and length, the status.
int DataChannelExit(int direction, const char* node, const char* data, int len, char* output, int* outLen,
                    int* status);

inline constexpr int kDataExitSending = 0;
inline constexpr int kDataExitReceiving = 1;

// Runs the data exit on a packet in a line's buffer: the head in host form
// at offset 0, the body from offset 276 in wire form, `length` the bytes of
// the packet at hand (padding included). Only a message block (udtype 5 or
// 6, Pkt 0) longer than 276 bytes on a line with the TransSec bit passes
// through the exit, and the exit sees PktLen - 276 bytes, so that the
// small-packet padding never reaches it. The output replaces the body, zeros
// follow it where the old packet was longer; PktLen and `length` become
// 276 + output; a sent packet's ChkSum is computed again. 1 done or not
// needed, -1 failure (the buffer may then hold a partly changed packet,
// which the caller discards).
struct DataExitCall {
    int Direction;             // kDataExitSending or kDataExitReceiving
    const char* Node;          // the node that receives the packet
};
int RunDataExit(const SIP& line, const DataExitCall& call, std::span<std::uint8_t> buffer, int& length);

// The kernel's steps SndDataExit and RcvDataExit (kernel_steps.h) run it over
// the line's row and the node's settings.
// SndDataExit (inside zo_send, after the body is in wire form and before the
// head is; `length` the packet's own length, the caller pads after): only a
// packet sent whole; a failure clears the send state, so that no half-built
// packet stays queued, and logs error 8; the line stays open. RcvDataExit
// (once a body is complete, before it is put in host form): the received
// count follows the new length (at least 1461 in small-packet mode); a
// failure logs error 9.
