// Big-packet files whose message was never stored. A put writes a long
// buffer message to "ZOR_<node>_<time>_<id>_<slot>" in the send-files
// directory before it hands the request over; when the request was lost with
// a kernel that ended before storing it, nothing would ever remove the file.
#pragma once

#include <ctime>
#include <string>

// Removes from dir the big-packet files of this node (localNode) that no
// descriptor of a send or receive queue names and that were last written
// before `before` (a put under way when the kernel started keeps its file).
// The tables must hold what the start restored. The number removed.
int SweepUnstoredBigPackets(const std::string& dir, const std::string& localNode, std::time_t before);
