// Send queues: storing an application's message for the send scheduler,
// reading it block by block while it is sent, and ending it. Kernel only;
// guarded by SEM member 3.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "node/api_records.h"
#include "node/bqs_records.h"

// Stores a PUT into a send queue; info->Priority holds the priority index.
// 0 stored; -1 lock, file or write failure; -2 no free data units; -3 no free
// descriptor; -4 transaction table full. The request's SndBuf chain becomes
// the message's units (Buff) or is released once copied into the data file
// (Disk); on failure it is left to the caller.
int SndMsgToSndQue(int sndQIdx, APP_QUE* request, ZORMSG_INFO* info);

// The first waiting message of a priority; -1 when none.
int GetFirstWaitingMsg(int sndQIdx, int priorIdx);
// The messages of a priority being sent (status 2), in list order; none on
// a lock failure.
std::vector<int> SendingMsgs(int sndQIdx, int priorIdx);
// A waiting message starts being sent (status 2); a file message opens its
// file and measures it. 0 or -1.
int BeginSending(int sndQIdx, int priorIdx, int msgIdx);
// A message being sent that the receiver does not hold goes back among the
// priority's waiting messages, in the order they were stored, to be sent
// again from its start. 0 or -1 (nothing moved: a status that cannot be
// stored leaves it being sent).
int ReturnToWaiting(int sndQIdx, int priorIdx, int msgIdx);
// A message restored in status 2 at start is read again from its start: a
// file message opens and measures its file again. 0 or -1.
int ResumeSending(int sndQIdx, int msgIdx);
// Copies the next piece of a message being sent into buffer: a file
// message's first unit, then up to n x 1024 bytes of its file; a buffer
// message's next n units. The bytes copied, or -1 on a read error.
int ReadMsgData(int sndQIdx, int msgIdx, std::span<char> buffer, int n);
// Positions a message for a resend from unit position v. 0 or -1.
int SetReadLoc(int sndQIdx, int msgIdx, int64_t v);

// Outcomes of EndSending.
inline constexpr int kSndDelivered = 0;    // acknowledged by the peer
inline constexpr int kSndDeleted = 1;      // deleted while waiting
inline constexpr int kSndGivenUp = -1;     // failed, expired, deleted while sent
inline constexpr int kSndRolledBack = -2;  // put of a rolled-back transaction

// Ends a message: its files by the outcome, its units, its descriptor.
// priorOrEntry is the priority index, or for a message inside a transaction
// (status 8) the put entry. 0 or -1; a descriptor whose end cannot be stored
// stays on its list with its files and units.
int EndSending(int sndQIdx, int priorOrEntry, int msgIdx, int outcome, int inMemory);
