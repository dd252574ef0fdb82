// Names of a node's kernel objects.
#pragma once

// The name of the node object of a class word and an id character under a
// node key: "Global\<key>-<class><id>", every "\" and "/" of the key turned
// into "_" (the same names the runtime library's segments and mutex sets
// use). The text is in a buffer of the calling thread, overwritten by its
// next call; empty when the id is not printable or the name does not fit.
const char* MakeObjName(const char* keyPath, const char* classWord, char idChar);
