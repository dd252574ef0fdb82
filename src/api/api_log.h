// Failures and traces of the client API: a failing call logs its text with
// the error number and the caller's place, and leaves the number in the
// login record.
#pragma once

#include <source_location>

#include "api/zorapi.h"

// The client API's trace bits (the node layer's, node/log.h, come on top).
inline constexpr int kTraceApi = 0x1000000;     // the calls
inline constexpr int kTraceCompress = 0x8;      // a compression that did not pay, left out

// An error number with the place that raises it.
struct ErrAt {
    ErrAt(int c, std::source_location w = std::source_location::current()) : code(c), where(w) {}
    int code;
    std::source_location where;
};

// Logs "E ..." with the text and sets id->zorerrno (when id is not null);
// always -1.
int ApiFail(ZOR_ID* id, ErrAt at, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Sets id->zorerrno without a log line; always -1.
int ApiErr(ZOR_ID* id, int code);

struct TraceAt {
    TraceAt(int l, int m = kTraceApi, std::source_location w = std::source_location::current())
        : level(l), mask(m), where(w) {}
    int level;
    int mask;
    std::source_location where;
};

void ApiTrace(TraceAt at, const char* format, ...) __attribute__((format(printf, 2, 3)));
