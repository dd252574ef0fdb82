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

// Sets a queue's store stamp so that the next message stored comes after the
// latest of its `slots` loaded messages: a message put in the same second as
// the last one before a restart must not share its (BegTime, BegSeq), or the
// next reload could order it in front.
void ContinueStoreStamps(const MsgDes* table, int slots, int32_t& lastSec, int32_t& count);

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

// Valid records in a descriptor file (0 when it cannot be read).
int StoredMessages(const std::string& desPath);

// The whole rebuild of one queue: finishes an earlier start's swap, loads
// and sorts the descriptors, copies every message that can be restored
// (partialOk: a message may come back with fewer units than it holds), drops
// the others, and puts the copies in place. Every record skipped and every
// message dropped or cut is logged with the queue, the file and the record;
// when there is any, the old files are first kept beside the working ones as
// "<file>.damaged.<YYYYMMDDhhmmss>". restored[d] is the number of units restored into slot d
// (0 for a free slot). Afterwards the free list holds exactly the free slots
// and the working files are the rebuilt ones. 0; 1 when the queue is not
// fresh (the node's memory outlived an earlier kernel and holds it: the files
// are left alone); -1 (logged) when the files cannot be read, hold more than
// the limits, or cannot be rewritten: the old files are then left as they
// were.
int RebuildQueue(const QueueStore& store, bool partialOk, std::vector<int>& restored);
