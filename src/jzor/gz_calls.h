// The compression library "zorgz" as the adapter uses it: loaded by name for
// each call (from $ZORHOMEDIR/lib first) and freed again, as the client API
// and the client broker load it.
#pragma once

namespace jzor {

// Compresses srcLen bytes into dst of capacity *dstLen: 0 with *dstLen the
// compressed length, 1 when the output did not fit (the caller keeps the
// data as it is), -1 on any other failure.
int ZORCompPkt(const char* src, int srcLen, char* dst, int* dstLen);
// Uncompresses into dst of capacity *dstLen: the library's result (>= 0
// with *dstLen the length), -1 when the library cannot be loaded.
int ZORDeCompPkt(const char* src, int srcLen, char* dst, int* dstLen);

}  // namespace jzor
