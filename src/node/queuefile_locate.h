// Where the first unit of a queued message lies: in shared memory (Buff
// queues, and the SndBuf chain of a Buff send queue) or in the queue's data
// file (Disk queues). For the readers of info records and file names.
#pragma once

#include <string>

#include "node/queuefile.h"

struct FirstUnit {
    const MsgDes* des = nullptr;
    DataUnit* mem = nullptr;           // Buff: the unit itself
    int fileUnit = -1;                 // Disk: the unit's index in the data file
    DataFileUnitHead* head = nullptr;  // Disk: the unit's head in shared memory
    std::string dataFile;              // Disk: the data file's path
    int openFd = 0;                    // Disk: the queue's open data file, 0 none
};

// False when an index or a link leaves its table.
bool LocateRcvFirstUnit(int rcvQIdx, int desIdx, FirstUnit& out);
bool LocateSndFirstUnit(int sndQIdx, int desIdx, FirstUnit& out);
