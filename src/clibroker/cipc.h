// The client broker's own named objects: semaphore sets and shared memories
// named from a key path (ZORMSGDIR), with a process-local table of each.
//
// Every call reports through its result and the layer's last code
// (cipc_lastcode); nothing is logged here. A failed create or open leaves no
// slot and no handle behind. cipc_init runs before any other call.
#pragma once

#include <cstddef>
#include <cstdint>

// The layer's last codes.
inline constexpr int kCipcBadArgument = 2;   // id, member count, set index or member
inline constexpr int kCipcExists = 3;        // the object exists, or is in this process's table
inline constexpr int kCipcTableFull = 4;
inline constexpr int kCipcCreateFailed = 5;
inline constexpr int kCipcOpenFailed = 6;
inline constexpr int kCipcWaitFailed = 7;    // a wait or release failed
inline constexpr int kCipcMapFailed = 8;

inline constexpr int kCsemMaxSets = 4;
inline constexpr int kCsemMaxMembers = 10;
inline constexpr int kCsemMaxCount = 10000;
inline constexpr int kCshmMaxSegments = 10;

// Poll flags of csem_p.
inline constexpr int CSEM_P_WAIT = 0;
inline constexpr int CSEM_P_NOWAIT = 1;

// 0; empties both tables (closing what they held).
int cipc_init();
// 0; closes every semaphore set this process holds.
int cipc_close();
int cipc_lastcode();

// Set index 0..3, or -1. The id character must be printable (32..126) and
// the member count 1..10; member k starts with initial[k] units (at most
// 10000). The objects are created 0660.
int csem_create(const char* keyPath, int id, int memberCount, const int32_t* initial);
int csem_open(const char* keyPath, int id, int memberCount);
// 0 after closing every member and freeing the slot; -1 for a bad index.
int csem_remove(int set);
// Takes a unit of the member: 0 taken, 1 not taken (poll flag 1 only), -1.
int csem_p(int set, int member, int pollFlag);
// Gives a unit back: 0 or -1.
int csem_v(int set, int member);

// The mapped address of a new zero-filled segment, or null.
void* cshm_create(const char* keyPath, int id, std::size_t size);
// The mapped address of a live segment, or null (code 6 when none exists).
void* cshm_attach(const char* keyPath, int id);
// 0; a segment disappears with the last handle, at the end of its processes.
int cshm_remove(const char* name);
