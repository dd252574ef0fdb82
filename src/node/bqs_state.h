// The process's side of the buffer-queue system, shared by the attach and
// the creation modules. Not for use outside them.
#pragma once

#include <cstdint>
#include <span>

#include "node/bqs.h"

namespace bqs {

struct Handle {
    bool Open = false;
    char Name[kBqsNameSize] = {};
    int Key = 0;
    int Ins = -1;
};

// One instance segment as mapped here.
struct InsView {
    void* Segment = nullptr;
    BqsUnit* Units = nullptr;
    BqsMsg* Msgs = nullptr;
    BqsMsgType* Types = nullptr;
    BqsRec* Recs = nullptr;
    int Opens = 0;              // handles open on it
};

struct Process {
    BqsCtlShm* Ctl = nullptr;   // null: no system here
    int SemSet = -1;
    bool Creator = false;       // made by T_CreateBqs, not opened
    char KeyPath[kBqsNameSize] = {};
    int Key = 0;
    int CurIns = -1;            // instance that T_QueCreat fills
    Handle Handles[kBqsMaxQue];
    InsView Ins[kBqsMaxIns];
    bool EventsReady = false;   // event set created or opened here
    int ProcessNum = 0;
    int ZcliProcNum = 0;
    int TypeCount = 10;         // members of the event set
};

Process& State();

// Copies a name into a fixed field; false when it does not fit (with its NUL).
bool CopyName(char (&field)[kBqsNameSize], const char* name);
bool SameName(const char (&field)[kBqsNameSize], const char* name);

// Member 8 of the system's mutex set, held for the guard's life. Logs nothing:
// each caller logs its own text.
class Lock {
public:
    Lock();
    ~Lock() { Release(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return held_; }
    void Release();

private:
    bool held_ = false;
};

// Maps instance i here (T_OpenBqs_Ins) and computes its array addresses; 0,
// or -1 with 203 when the segment cannot be mapped or its counts are absurd.
int T_OpenBqs_Ins(int i);
// Unmaps instance i here.
int T_CloseBqs_Ins(int i);
// 0 when instance i is in use and mapped here; -1 with 1307 or 1308.
int T_CheckBqs_Ins(int i);
// Computes the array addresses of a mapped instance (MapQueShm).
bool MapQueShm(int i, void* segment);

// Index of the used BqsQue with that name and key, or -1.
int T_QueFind(const char* name, int key);
// Index of this process's open handle with that name and key, or -1.
int T_QueFindHandle(const char* name, int key);
// True while the handle's name and key still equal those of its BqsQue.
bool T_QueCheckHandle(int handle);
void T_QueFreeHandle(int handle);
// Whether lock is held for a call on a queue still open under handle: false
// with LastCode set, and a failed lock logged for call, when it is not (a
// handle whose queue is gone is freed).
bool LockOpenQueue(Lock& lock, int handle, const char* call);

// Fills handle h (the queue index) for queue record q and counts it on its
// instance.
void TakeHandle(int h, const BqsQue& q);

// The queue's type record of that type in instance ins, or -1.
int FindType(int ins, BqsQue& que, std::int32_t type);

// Returns message m's units and then m itself to instance ins's free lists,
// copying each unit's bytes in order into out while it fits. *copied gets the
// bytes copied; the result is the number of units freed.
int ReleaseMsg(int ins, int m, std::span<std::byte> out, std::int32_t* copied);

// Unlinks type record t from the queue and returns it to the free list.
void ReleaseType(int ins, BqsQue& que, int t);

// Unmaps every instance and the control segment, closes the mutex set and
// forgets the system.
void DropSystem();

int Fail(int code);   // sets LastCode, returns -1
std::int32_t Now();
std::int32_t OwnPid();

}  // namespace bqs
