// Error-log headers of the configuration code: failures of the parameter-file
// engine are logged under the source name "krnl/parafile", those of the node
// configuration's loading and checks under "krnl/cf_ctrl".
#pragma once

#include <source_location>

#include "node/log.h"

inline int ParaFileErr(int code, std::source_location where = std::source_location::current()) {
    return SetErrHead(code, "krnl/parafile", static_cast<int>(where.line()));
}

inline int CfCtrlErr(int code, std::source_location where = std::source_location::current()) {
    return SetErrHead(code, "krnl/cf_ctrl", static_cast<int>(where.line()));
}
