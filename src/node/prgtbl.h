// Who runs on a node: the kernel-side program table KrnlPrgTbl (KrnlPrgSlot
// records in KrnlCtrl, node/layout.h), the program run table PrgRunTbl and the
// registration table AllPrgRgs (both in the API segment, guarded by SEM
// member 0), with the run-table lookups and the trigger counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "node/layout.h"

inline constexpr int kFirstStatusSlot = 5;  // the status tool takes the first free of 5..9

// Program names by slot, for log texts and for starting them.
const char* KrnlPrgName(int slot);

// True when the node's kernel serves: it has come up and the process its
// program-table row records still runs (the started flag stays set when the
// kernel is killed). The probe zor_chksys answers scripts with.
bool KernelServes(const KrnlCtrl& ctrl);

// One row of PrgRunTbl: one configured program type.
struct PrgRunRow {
    int32_t Id;           // +0 ProgramNo
    char Flag;            // +4 'C' client, 'K' triggered, 'P' periodic, 'T' timed
    char Pad5;            // +5
    int16_t FNum;         // +6 instances still free
    int16_t FMin;         // +8 lowest FNum seen
    int16_t RNum;         // +10 instances waiting in a get
    int16_t WNum;         // +12 instances working
    int16_t TNum;         // +14 messages waiting for a triggered program
    int16_t TMax;         // +16 highest TNum seen
    char Pad18[2];        // +18
    int32_t Time;         // +20 period of a 'P' program, else -1
    int32_t Reserved24;   // +24
};
static_assert(sizeof(PrgRunRow) == kPrgRunRowSize);
static_assert(offsetof(PrgRunRow, Id) == 0 && offsetof(PrgRunRow, Flag) == 4 &&
              offsetof(PrgRunRow, FNum) == 6 && offsetof(PrgRunRow, FMin) == 8 &&
              offsetof(PrgRunRow, RNum) == 10 && offsetof(PrgRunRow, WNum) == 12 &&
              offsetof(PrgRunRow, TNum) == 14 && offsetof(PrgRunRow, TMax) == 16 &&
              offsetof(PrgRunRow, Time) == 20 && offsetof(PrgRunRow, Reserved24) == 24);

// One row of AllPrgRgs: one registration slot (RgsLoc).
struct PrgRgsRow {
    char Type;            // +0 the program's Flag, 0 without a run row
    char Pad1[3];         // +1
    int32_t SvrNo;        // +4 ProgramNo, 0 without a run row
    int32_t PID;          // +8 -1 = free row
    int32_t ThreadId;     // +12
    int32_t LoginTime;    // +16
    int32_t Status;       // +20 2 idle, 3 receiving
    int32_t Time;         // +24 time of the last state change
    int32_t RPtr;         // +28 PrgRunTbl row, -1 none
    int32_t MsgIdTime;    // +32 message-id time base, seconds
    int32_t MsgIdCount;   // +36 message-id counter, -1 after creation
    int32_t MsgIdMilli;   // +40 milliseconds of the time base, -1 after creation
    int32_t HeldChain;    // +44 buffer chain the login holds, -1 none (set by the client API)
};
static_assert(sizeof(PrgRgsRow) == kPrgRgsRowSize);
static_assert(offsetof(PrgRgsRow, Type) == 0 && offsetof(PrgRgsRow, SvrNo) == 4 &&
              offsetof(PrgRgsRow, PID) == 8 && offsetof(PrgRgsRow, ThreadId) == 12 &&
              offsetof(PrgRgsRow, LoginTime) == 16 && offsetof(PrgRgsRow, Status) == 20 &&
              offsetof(PrgRgsRow, Time) == 24 && offsetof(PrgRgsRow, RPtr) == 28 &&
              offsetof(PrgRgsRow, MsgIdTime) == 32 && offsetof(PrgRgsRow, MsgIdCount) == 36 &&
              offsetof(PrgRgsRow, MsgIdMilli) == 40 && offsetof(PrgRgsRow, HeldChain) == 44);

// ThreadId of a row whose process died before the rollback of its open
// transaction went through. The row keeps its PID, so that no login takes
// it and inherits the transaction, and no thread, so that a later process
// under the same id does not find it as its own login.
inline constexpr int32_t kThreadIdGone = -1;

// True when the row belongs to a process that may still run: neither free,
// nor being started, nor left behind by a process that died.
inline bool RgsRowRunning(const PrgRgsRow& row) { return row.PID > 0 && row.ThreadId != kThreadIdGone; }

// The row of `rows` whose Id is programId; -1 when none or the table is empty.
int GetPrgIdx(std::span<const PrgRunRow> rows, int programId);
// The same over the process's PrgRunTbl.
int GetPrgIdx(int programId);

// Raises TNum of a row by one, and TMax with it, under SEM member 0; 0, or -1
// when the member cannot be taken (code 1) or the row is out of range.
int RcvMsgSetTxNum(std::span<PrgRunRow> rows, int semSet, int row);
int RcvMsgSetTxNum(int row);
// Lowers TNum of a row by one unless it is below 1. The caller holds member 0.
void RcvMsgDecTxNum(std::span<PrgRunRow> rows, int row);
void RcvMsgDecTxNum(int row);
