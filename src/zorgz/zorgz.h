// The compression library "zorgz": loaded by name by the client API, the
// client broker and the Java adapter, one call at a time.
//
// Buffer calls: destLen holds the capacity on entry and the bytes written on
// return; a result >= 0 is success and -5 means the output did not fit.
// File calls: 0 is success, a positive result means the output was not
// smaller than the input, a negative one is a failure.
#pragma once

extern "C" {

int gzCompress(unsigned char* dest, unsigned long* destLen, const unsigned char* src, unsigned long srcLen);
int gzUnCompress(unsigned char* dest, unsigned long* destLen, const unsigned char* src, unsigned long srcLen);
int gzFileCompress(const char* destPath, const char* srcPath);
int gzFileUnCompress(const char* destPath, const char* srcPath);

}  // extern "C"

inline constexpr int kGzBufferTooSmall = -5;

// Types of the entry points, for callers that look them up by name.
using GzBufferProc = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
using GzFileProc = int (*)(const char*, const char*);
