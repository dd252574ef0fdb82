// Rebuilding a persistent queue from its files at kernel start, shared by
// send and receive queues.
//
// The stored descriptors are loaded and put in store order, each message's
// units are copied from the old data file into a fresh "_bak" copy, and the
// descriptors are written into a fresh "_bak" descriptor file. Only when both
// copies are complete and on disk do they replace the working files: the data
// file first, then the descriptor file. A start that dies in between leaves
// only the descriptor copy behind, which the next start puts in place before
// anything else; a start that dies earlier leaves the old files untouched.
// No file that holds messages is ever truncated.
#pragma once

#include <string>
#include <vector>

#include "node/msgdes.h"
#include "node/queuefile.h"

// Orders a queue's descriptor slice in place: used slots at the front by
// BegTime then BegSeq, free slots (status 0) at the back. A stable bubble
// sort of whole records over all `slots`; nothing is done when nothing was
// loaded or there are fewer than two slots.
void SortMsgDes(MsgDes* table, int loaded, int slots);

// The name a file's rebuilt copy has: "<file>_bak".
std::string BakPath(const std::string& path);

// One persistent queue as the rebuild sees it.
struct QueueStore {
    std::string queName;
    std::string desPath;
    std::string dataPath;
    MsgDes* des = nullptr;               // the queue's descriptor slice
    int desCount = 0;                    // QueRecordNum
    LinkHead* freeDes = nullptr;
    DataFileUnitHead* heads = nullptr;   // the queue's unit heads
    int unitCount = 0;                   // QueSpaceSize
    LinkHead* freeHeads = nullptr;
};

// True when every descriptor and unit of the queue is free, as node creation
// leaves them; false when the node's memory outlived an earlier kernel.
bool StoreIsFresh(const QueueStore& store);

// Puts a descriptor copy left by a start that died between its two renames in
// place. 0, or -1 (logged) when it cannot be.
int FinishFileSwap(const QueueStore& store);

// Loads the descriptor file into the queue's slice and sorts it. The number
// loaded, or -1 when the file holds more than the queue's limits (logged
// with the queue's name, what the file holds and the limits; nothing is
// taken then).
int LoadStoredDes(const QueueStore& store);

// The "_bak" copies of one queue being written.
class StoreRebuild {
public:
    explicit StoreRebuild(const QueueStore& store) : store_(store) {}
    // Removes copies that were not put in place.
    ~StoreRebuild();
    StoreRebuild(const StoreRebuild&) = delete;
    StoreRebuild& operator=(const StoreRebuild&) = delete;

    // Creates both copies empty with the queue's sizes. False, logged, on
    // failure.
    bool Begin();
    // Copies the units of descriptor d from the old data file into new
    // units of the copy and gives the descriptor its new unit list. With
    // partialOk a message may come back with fewer units than it holds (the
    // rest empty). The units restored; 0 when the message cannot be restored
    // (its descriptor is untouched then); -1 when the copy cannot be written.
    int RestoreUnits(int d, bool partialOk);
    // Writes descriptor d into the descriptor copy at its slot. False on failure.
    bool WriteDes(int d);
    // Puts both copies on disk and in place of the working files. False,
    // logged, when that fails (the working files are then the old ones).
    bool Commit();

private:
    const QueueStore& store_;
    int desFd_ = -1;
    int dataFd_ = -1;
    bool committed_ = false;
};

// Gives every descriptor with status 0 back to the queue's free list (after
// the sort and the restore, so the free list holds exactly the free slots).
void RebuildFreeDes(const QueueStore& store);

// Valid records in a descriptor file (0 when it cannot be read).
int StoredMessages(const std::string& desPath);

// The whole rebuild of one queue: finishes an earlier start's swap, loads
// and sorts the descriptors, copies every message that can be restored
// (partialOk: see RestoreUnits), drops the others (logged), and puts the
// copies in place. restored[d] is the number of units restored into slot d
// (0 for a free slot). Afterwards the free list holds exactly the free slots
// and the working files are the rebuilt ones. 0, or -1 (logged) when the
// files cannot be read, hold more than the limits, or cannot be rewritten;
// the old files are then left as they were.
int RebuildQueue(const QueueStore& store, bool partialOk, std::vector<int>& restored);
