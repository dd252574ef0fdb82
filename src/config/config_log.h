// Error-log headers of the configuration code: failures of the parameter-file
// engine are logged under the source name "krnl/parafile", those of the node
// configuration's loading and checks under "krnl/cf_ctrl".
#pragma once

#include <cstdio>
#include <source_location>
#include <string>

#include "node/log.h"

inline int ParaFileErr(int code, std::source_location where = std::source_location::current()) {
    return SetErrHead(code, "krnl/parafile", static_cast<int>(where.line()));
}

inline int CfCtrlErr(int code, std::source_location where = std::source_location::current()) {
    return SetErrHead(code, "krnl/cf_ctrl", static_cast<int>(where.line()));
}

// The reason of the first refusal of a configuration, as it was logged (by
// the reader or by the validity check), so that a console command can show
// it beside the log: later refusals of the same load often only follow from
// it (a value refused leaves its default behind). Cleared by whoever starts
// a fresh load.
inline std::string& ConfigRefusal() {
    static std::string reason;
    return reason;
}

// Logs a refusal under the header already set and keeps its text as the
// last refusal.
template <class... Args>
void LogRefusal(const char* format, Args... args) {
    std::string text;
    if constexpr (sizeof...(Args) == 0) {
        text = format;
    } else {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, format, args...);
        text = buffer;
    }
    if (ConfigRefusal().empty()) ConfigRefusal() = text;
    WriteSysLog("%s", text.c_str());
}
