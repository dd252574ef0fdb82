// Names of a node's kernel objects.
#pragma once

#include <string>

// The name of the node object of a class word and an id character under a
// node key: "Global\<key>-<class><id>", every "\" and "/" of the key turned
// into "_" (the same names the runtime library's segments and mutex sets
// use). The text is in a buffer of the calling thread, overwritten by its
// next call; empty when the id is not printable or the name does not fit.
const char* MakeObjName(const char* keyPath, const char* classWord, char idChar);

// The node's start events. The start command creates the first and waits for
// it, the kernel sets both once it is up, the service waits for the second.
// Both are scoped to the node so that two nodes of one machine never meet:
// "Global\START_PELMORIX-<key>" and "Global\START_PELMORIX_OK-<key>". Empty
// when the name does not fit.
std::string StartEventName(const char* keyPath);
std::string StartOkEventName(const char* keyPath);

// The mark of an upgrade under way on the node: the supervision agent holds
// this event from the stop of the node to the end of its restart's check, so
// that the service takes the stopped node for no failure. It vanishes with
// the agent. "Global\ZOR_UPGRADE-<key>"; empty when the name does not fit.
std::string UpgradeMarkName(const char* keyPath);
