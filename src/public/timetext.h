// Time texts (local time) of log lines and file names.
//
// The returned buffers belong to the calling thread and are overwritten by
// its next call.
#pragma once

#include <ctime>

extern "C" {

time_t DateStrToTime(const char* yyyymmdd);
char* FmtTime(time_t when, char* buffer);  // "%4d%02d%02d %02d:%02d:%02d"
char* GetCurTime(void);                    // now, in FmtTime's form
char* GetCurMTime(void);                   // "MMDD hh:mm:ss.mmm"
char* GetCurSecTime(void);                 // "YYYYMMDDhhmmss"

}  // extern "C"

inline constexpr int kFmtTimeSize = 18;    // "YYYYMMDD hh:mm:ss" and its NUL
inline constexpr int kTimeTextBufSize = 31;
