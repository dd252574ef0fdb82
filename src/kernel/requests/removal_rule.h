// The one rule for the files the kernel removes when a message to send ends
// without being delivered (put failure, rollback, delete, end of sending):
// only the temporary files the client library made for the message, inside
// the node's send-files directory. A path that a request merely names is
// never removed.
#pragma once

#include <cstdint>
#include <string>

#include "node/api_records.h"
#include "node/filenames.h"

// What a message says about the temporary files made for it.
struct TempFileMarks {
    std::int32_t CompressFlag = 0;   // 1: a ".Z" copy
    std::int32_t CryptFlag = 0;      // 1: a ".crp" copy
    std::int32_t BigPktFlag = 0;     // 1: the big-packet file of its id
    bool exitCopy = false;           // a message exit's copy
    std::string srcNode;             // for the big-packet name
    ZORMSG_ID msgId{};
};

// True when path is one of the client library's temporary files of the
// message: "<ZORSNDFILESDIR>/<name>" with a name that passes the node's name
// rule and has the form its marks call for.
bool KernelMayRemove(const std::string& path, const TempFileMarks& marks);
