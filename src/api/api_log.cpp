/*
 * Stores error numbers in the login record and passes formatted text to the node's log, with the
 * place captured in ErrAt or TraceAt.
 */
#include "api/api_log.h"

#include <cstdarg>

#include "node/log.h"

int ApiFail(ZOR_ID* id, ErrAt at, const char* format, ...) {
    if (id != nullptr) id->zorerrno = at.code;
    // The login record already has its number here, so a refused log head loses only the text.
    if (SetErrHead(at.code, at.where.file_name(), static_cast<int>(at.where.line())) != 0) return -1;
    va_list args;
    va_start(args, format);
    VWriteSysLog(format, args);
    va_end(args);
    return -1;
}

int ApiErr(ZOR_ID* id, int code) {
    if (id != nullptr) id->zorerrno = code;
    return -1;
}

void ApiTrace(TraceAt at, const char* format, ...) {
    if (SetDbgHead(at.where.file_name(), static_cast<int>(at.where.line())) != 0) return;
    va_list args;
    va_start(args, format);
    VWriteDbgLog(at.level, at.mask, format, args);
    va_end(args);
}
