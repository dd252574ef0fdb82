// The send scheduler's turns. Once per main-loop pass zor_send gives turns
// to the send windows that hold messages (and to the adjacent nodes' default
// queues) until no one can send more; each turn walks one window's line
// choice, its priorities and their send slots, and every step leaves its
// verdict in the turn's status. Kernel main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/records/lines_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"
#include "node/msgdes.h"

// Ordered: a step goes on while the status stays at or above the level it
// works at, and any lower status ends it and hands the verdict upwards.
enum class TurnStatus : int {
    WinOver = 3,      // the window's turn is over
    WinGo = 4,        // the window may send
    PartOver = 5,     // this part of the turn (system packets or messages) is over
    PartGo = 6,       // this part may go on
    PriorDone = 7,    // this priority is done
    PriorGo = 8,      // the priority may send
    MsgDone = 9,      // this message is done (or failed)
    MsgGo = 10,       // the message may send its next block
    ReadFailed = 15,  // reading a block failed
    BlockReady = 16,  // a block is ready in the slot's buffer
};

// One window turn: what the steps share while they work on one window.
struct SndTurn {
    TurnStatus status = TurnStatus::WinOver;
    bool sent = false;                  // something was tried in this turn
    bool yielded = false;               // a priority that had used its budget yielded in this turn
    int sipIdx = kNoLink;
    SIP* sip = nullptr;
    int winIdx = -1;
    SND_WIN* win = nullptr;
    const SendQueueRecord* que = nullptr;
    int priorIdx = -1;
    PriorityCtl* prior = nullptr;
    std::int32_t priorBudget = 0;       // the priority's PriorSndBlkNum
    int slotIdx = -1;                   // counted from the window's first slot
    SndMsg* slot = nullptr;
    std::span<std::uint8_t> pkt;        // the slot's packet buffer
    int desIdx = -1;
    MsgDes* des = nullptr;
};

// Sets up a turn for window winIdx; false when the window or its queue
// does not fit the attached segment.
bool BeginTurn(SndTurn& turn, int winIdx);
// Sets the turn's priority; false when it is not a configured one.
bool SetTurnPriority(SndTurn& turn, int priorIdx);
// Sets the turn's slot and its descriptor; false when either is out of range.
bool SetTurnSlot(SndTurn& turn, int slotIdx);

// The descriptor of a send queue, index checked; null out of range.
MsgDes* SndDesRow(int sndQIdx, int desIdx);

// --- the scheduler -------------------------------------------------------------

int TrySndWin(SndTurn& turn);
void CheckSndWinValid(SndTurn& turn);
// Non-zero when the window's line changed or none was found.
int SndWinCheckLine(SND_WIN& win, int winIdx);
// The line now used, -2 none (-1 for an unknown DestType).
int GetDirectLine(SND_WIN& win, int winIdx);
int GetRoutedLine(SND_WIN& win, int winIdx);
// The line of the adjacent node in state 2 or 7, else -2.
int GetLineByNodeName(const char* name);
// Line of a configured up or down node, -1 when the name is not configured.
int GetUpNodeLine(const char* name);
int GetDnNodeLine(const char* name);
// The next route after `start` (cyclically, from the first when start is -2)
// whose DestName matches dest, stopping before `stop`; -2 none.
int GetRouteByDest(const char* dest, int start, int stop);
void CheckMsgsValid(SndTurn& turn);
void SearchInSndWin(SndTurn& turn);
void SearchInPriority(SndTurn& turn);
void CheckPriorityCtlValid(SndTurn& turn);

// --- system packets and default queues -----------------------------------------

// The system-packet part of a window turn; sets the sent flag when it tried.
void SearchInSndSys(SndTurn& turn);
// One turn of default queue d (1 .. up + down nodes); clears its TurnFlag
// when it has nothing more to send in this pass.
void TrySndDefaultQue(int defaultQueIdx);
