// File names of file messages: the quoted source and target names of a file
// message's content, full paths under the send-files directory, and the check
// that every file name received from another node or a client passes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "node/api_records.h"

// Splits the content of a file message: one or two names, each between double
// quotes, the source and then the target. Of the first `length` bytes every
// "\" becomes "/" (in the content too). One name derives the target from the
// source (its base name when it is a full path, else the name as written).
// *quotes gets the number of quotes seen. 0 on success, also when no name or
// more than two quoted; -1 for an unclosed name or a name that does not fit
// its output with its NUL; then the content and the outputs are left as they
// were.
int ParseFileNames(char* content, int length, std::span<char> source, std::span<char> target,
                   int* quotes);

// A relative name becomes "<dir>/<name>" in place and its target is the name
// as written; a full path stays and its target is its base name. 0, or -1
// when a result does not fit its buffer (the name and target are then
// unchanged) or dir is empty. The first form takes ZORSNDFILESDIR.
int MakeFullPath(std::span<char> name, std::span<char> target);
int MakeFullPath(std::string_view dir, std::span<char> name, std::span<char> target);

// True for "/..." and for a drive path "x:/...".
bool IsFullPath(const char* name);

// A name received from another node or a client, in place: every "\" becomes
// "/", then the name must be relative, without a drive prefix and without an
// empty, "." or ".." component. 0, or -1 (the name is then left as it was).
int CheckPeerFileName(std::span<char> name);
bool IsSafePeerFileName(std::string_view name);

// The big-packet file of a message too long for the buffer chains:
// "ZOR_<SrcNode>_<time>_<id>_<third>" of its source node and message id.
std::string BigPktName(const std::string& srcNode, const ZORMSG_ID& msgId);
