// A send queue as the send-queue operations see it, every index checked
// against the attached message segment. Callers hold SEM member 3.
#pragma once

#include <vector>

#include "node/bufchain.h"
#include "node/msgdes.h"
#include "node/queuefile.h"
#include "node/segments.h"

struct SndQueue {
    int idx = -1;
    SND_Q* q = nullptr;
    const SendQueueRecord* rec = nullptr;
    MsgDes* des = nullptr;              // the queue's slice of SndMsgDes
    int desCount = 0;
    bool disk = false;
    DataFileUnitHead* heads = nullptr;  // the queue's slice of send unit heads
    int unitCount = 0;
    PriorityDes* prio = nullptr;        // the queue's ten priority rows
    int prioCount = 0;                  // configured priorities

    bool ValidDes(int i) const { return i >= 0 && i < desCount; }
    bool ValidPrior(int p) const { return p >= 0 && p < prioCount; }
    // Units of a message: file units (Disk) or SndBuf units (Buff).
    int UnitPool() const;
    int32_t UnitNext(int unit) const;
    // Whether descriptor i is on list: its neighbours (or the list's ends)
    // point back at it.
    bool OnList(const LinkHead& list, int i) const;
    // Puts descriptor i (on no list) on list right behind descriptor prev,
    // or at its head when prev is kNoLink.
    void InsertAfter(LinkHead& list, int prev, int i) const;
};

// False, logged, when the queue does not fit the attached segment.
bool GetSndQueue(int sndQIdx, SndQueue& out);

// One unit of a message: from SndBuf (Buff) or the data file (Disk).
bool ReadSndUnit(const SndQueue& q, int unit, int dataFd, DataUnit& out);

// The list of send windows with messages to send (SndWinWorkList).
void JoinSndWinWorkList(int sndQIdx);
void LeaveSndWinWorkList(int sndQIdx);
