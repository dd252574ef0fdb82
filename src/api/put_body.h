// The body a put sends: the caller's buffer as it is, or a compressed and
// encrypted copy of it, or for a file message the two quoted names of the
// (compressed, encrypted) source file and its target. The caller's memory
// is never written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/zorapi.h"

struct PutBody {
    const char* data = nullptr;
    int length = 0;
    std::vector<char> owned;  // a transformed buffer or the rebuilt names
    std::string tempFile;     // ".Z" or ".crp" file made for this put

    // Removes the temporary file: the put failed before the kernel took it.
    void DropTempFile();
    // The body becomes bytes; msg.MsgLen follows.
    void Own(std::vector<char> bytes, ZORMSG_INFO& msg);
    void Own(std::string_view text, ZORMSG_INFO& msg) { Own(std::vector<char>(text.begin(), text.end()), msg); }
};

// A length with no content to take it from cannot be served: refused
// rather than sent as an empty message.
inline bool LengthWithoutContent(const char* content, const ZORMSG_INFO& msg) {
    return content == nullptr && msg.MsgLen > 0;
}

// The content of a file message: "\"source\" \"target\"".
std::string QuotedNames(std::string_view source, std::string_view target);

// A buffer message of msg.MsgLen bytes at content (null when MsgLen is 0):
// compressed when CompressFlag is 1 (and smaller), encrypted under the queue
// name when CryptFlag is 1; msg.MsgLen and CompressFlag follow. 0, or -1
// with the error set (10, 8, 15).
int PrepareBufferBody(ZOR_ID* id, ZORMSG_INFO& msg, const char* content, PutBody& body);

// A file message whose content names the source and, optionally, the
// target: the names are checked, the source is made a full path under the
// send-files directory and must be readable, and the file is compressed and
// encrypted on request into temporary files beside it. msg.MsgLen becomes
// the length of the rebuilt names. 0, or -1 with the error set (36, 108,
// 10, 8).
int PrepareFileBody(ZOR_ID* id, ZORMSG_INFO& msg, const char* content, PutBody& body);
