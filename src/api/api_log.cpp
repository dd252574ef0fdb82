#include "api/api_log.h"

#include <cstdarg>
#include <cstdio>

#include "node/log.h"

namespace {

constexpr int kTextSize = 4096;

}  // namespace

int ApiFail(ZOR_ID* id, ErrAt at, const char* format, ...) {
    if (id != nullptr) id->zorerrno = at.code;
    if (SetErrHead(at.code, at.where.file_name(), static_cast<int>(at.where.line())) != 0) return -1;
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteSysLog("%s", text);
    return -1;
}

int ApiErr(ZOR_ID* id, int code) {
    if (id != nullptr) id->zorerrno = code;
    return -1;
}

void ApiTrace(TraceAt at, const char* format, ...) {
    if (SetDbgHead(at.where.file_name(), static_cast<int>(at.where.line())) != 0) return;
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteDbgLog(at.level, at.mask, "%s", text);
}
