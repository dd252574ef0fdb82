// Queues by name and a queued message's info record, over the process's
// attached message segment.
#pragma once

#include <span>

#include "node/api_records.h"
#include "node/config_records.h"
#include "node/layout.h"

// The first receive queue whose QueRcvName (as pattern, StrMatch over 40
// characters) matches the name; -1 when none or there are no receive queues.
int GetRcvQIndex(const char* name);
int FindRcvQ(std::span<const RecvQueueRecord> queues, const char* name);

// The first configured send queue whose QueSndName matches; -2 with "que[%s]
// SaveMode is unmatched with receive peer" when its save mode is not Disk, -1
// with "que name[%s] is unknown".
int GetSndQIndex(const char* name);
int FindSndQ(std::span<const SendQueueRecord> queues, std::span<const SND_Q> runs,
             const char* name);

// Position of PriorNo among the send queue's PriorRecords; -1 with "SndQ[%s]
// Prior is not defined PriorNo[%d]".
int GetPriorIndex(int sndQIdx, int PriorNo);
int FindPrior(const SendQueueRecord& queue, std::span<const PriorRecord> prior, int PriorNo);

// The 308-byte info of a queued message (descriptor desIdx of the queue's
// slice): in the queue's first unit in shared memory for a Buff queue, else
// read from the queue's data file into a buffer of the calling thread (valid
// until its next call). The data file is opened once into *fd (give 0 or -1
// at first, close it when done). Null, logged, on failure.
const ZORMSG_INFO* GetMsgInfoInRcvQ(int rcvQIdx, int desIdx, int* fd);
const ZORMSG_INFO* GetMsgInfoInSndQ(int sndQIdx, int desIdx, int* fd);
