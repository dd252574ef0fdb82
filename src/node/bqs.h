// The buffer-queue system: QIN, QOUT and QAUX in shared memory.
//
// A queue holds messages of any length, each tagged with a record type in its
// first 32-bit word; a reader takes the oldest message of one type and can
// sleep on that type's wake-up event. Every call returns -1 on failure with
// the reason in LastCode (node/env.h):
//   2 out of type, message or unit records; 3 bad argument or read buffer too
//   small; 7 queue not found or changed, nothing to read, system not attached
//   (close); 12 already open here; 13 handle not open; 203 segment cannot be
//   mapped; 214 mutex set cannot be opened; 218 lock cannot be taken;
//   1202/1203 event set cannot be opened/closed; 1205 wake-up cannot be set
//   (the write still succeeds); 1206 waiting failed; 1306 system not
//   attached; 1307 instance not in use.
// Creation codes (start command only): 6 queue exists; 201 segment cannot be
//   created; 212 mutex set cannot be created; 1200 event set cannot be
//   created; 1201 event set cannot be deleted.
// A handle is the queue's index 0..7 among the system's queue records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/bqs_records.h"

// Result codes written to LastCode by this module.
inline constexpr int kBqsErrNoRecords = 2;
inline constexpr int kBqsErrBadArg = 3;
inline constexpr int kBqsErrQueExists = 6;
inline constexpr int kBqsErrNotFound = 7;
inline constexpr int kBqsErrAlreadyOpen = 12;
inline constexpr int kBqsErrNotOpen = 13;
inline constexpr int kBqsErrShmCreate = 201;
inline constexpr int kBqsErrShmMap = 203;
inline constexpr int kBqsErrSemCreate = 212;
inline constexpr int kBqsErrSemOpen = 214;
inline constexpr int kBqsErrLock = 218;
inline constexpr int kBqsErrEventCreate = 1200;
inline constexpr int kBqsErrEventDelete = 1201;
inline constexpr int kBqsErrEventOpen = 1202;
inline constexpr int kBqsErrEventClose = 1203;
inline constexpr int kBqsErrEventSet = 1205;
inline constexpr int kBqsErrEventWait = 1206;
inline constexpr int kBqsErrNoSystem = 1306;
inline constexpr int kBqsErrInsUnused = 1307;
inline constexpr int kBqsErrInsUnmapped = 1308;

// Sizes the process's event set to processNum + zcliProcNum + 10 members, one
// per record type, and fixes the first client-broker session type
// (processNum + 10). Call before a queue is opened or created; without it the
// set has 10 members and no type counts as a session. 0, or -1 (3) when the
// event set cannot take that many members.
int BqsSetSessionCounts(int processNum, int zcliProcNum);
// Record types 0 .. BqsTypeCount()-1 have a wake-up event; others are refused.
int BqsTypeCount();

// --- attaching (every program of a node) -----------------------------------

int T_OpenBqs(const char* keyPath, int key);
int T_CloseBqs();
int T_CheckBqs();                       // 0 when attached, else -1

int T_QueOpen(const char* name, int key);
int T_QueClose(int handle);
// Appends a copy of message (its first word is the record type) to the queue.
int T_QueWrite(int handle, const void* message, int length);
// While a WakeBatch lives on a thread, the wake-ups of that thread's writes
// wait for the batch's end (or for Flush), and a reader written to several
// times in between is woken once: a kernel that answers many requests in one
// pass makes one wake-up per reader, and the readers it wakes find the
// queue's lock free rather than held by the next write.
class WakeBatch {
public:
    WakeBatch();
    ~WakeBatch();
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;
    // Wakes the readers written to so far.
    void Flush();
    // Readers waiting for their wake-up.
    std::size_t pending() const;

private:
    bool outer_;
};
// Takes the oldest message of type into buffer; returns its length. timeout
// in seconds: 0 does not wait, negative waits without limit.
int T_QueRead(int handle, void* buffer, int size, int type, int timeout);
// Takes up to count of the oldest messages of type, each of exactly size
// bytes, into consecutive slots of size bytes, in one hold of the queues'
// lock: a reader that serves many messages pays one lock for them. Waits
// for none. Returns how many it took; it stops before a message of another
// length, which T_QueRead takes (0 when that message is the oldest). -1
// with kBqsErrNotFound when the queue holds none of the type.
int T_QueReadRun(int handle, void* buffer, int size, int count, int type);
// Takes back the oldest message that holds exactly these bytes (its type is
// the first word), when no reader has taken it yet: a writer withdraws what
// its reader will never serve. 0, or -1 with kBqsErrNotFound when the queue
// holds no such message.
int T_QueTakeBack(int handle, const void* message, int length);
// A copy of an open queue's record (counts, limits, high-water marks), read
// without the lock: a status view. 0, or -1 when the handle is not open.
int T_QueState(int handle, BqsQue* out);

// --- creating (the start command) ------------------------------------------

struct BqsInsCounts {
    std::int32_t types;
    std::int32_t msgs;
    std::int32_t units;
    std::int32_t recs;
};

int T_CreateBqs(const char* keyPath, int key);
int T_InitBqs_Ins(const BqsInsCounts& counts);    // instance number 0..7
int T_QueCreat(const char* name, int key);        // handle 0..7
int T_QueSetLimit(int handle, int types, int msgs, int units);
int T_QueDelete(int handle);
int T_DeleteBqs();
