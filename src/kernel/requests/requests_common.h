// What the command handlers of the requests share: answers, the request's
// SndBuf chain, the checks of the fields a request names.
#pragma once

#include <cstdint>

#include "kernel/app_codes.h"
#include "kernel/kernel_trace.h"
#include "node/api_records.h"
#include "node/bqs_records.h"
#include "node/bufchain.h"

// The failure texts of answer writes, by command family.
inline constexpr const char kAnsTextPut[] = "putmsg";
inline constexpr const char kAnsTextGet[] = "getmsg";
inline constexpr const char kAnsTextCommit[] = "commit";
inline constexpr const char kAnsTextRollback[] = "rollback";
inline constexpr const char kAnsTextDel[] = "delmsg";

// Answers with the request itself: mtype := rtype, Command := code, written
// to QIN (answers that carry a RcvBuf chain) or QAUX, or kept until the next
// tick when the queue is full (kept_answers.h). A lost answer logs
// "krnl snd Ans for <what> to API fail!"; 0 (written or kept) or -1.
int AnswerOnQin(APP_QUE& request, std::int32_t code, const char* what);
int AnswerOnQaux(APP_QUE& request, std::int32_t code, const char* what);
// The same on QIN, written now or not at all, for a caller that acts on an
// answer that was not written: 0 when it was written.
int AnswerOnQinNow(APP_QUE& request, std::int32_t code, const char* what);
// The answer write of AQCMD_ROUTE ("krnl snd Ans for route fail!").
int AnswerRoute(APP_QUE& request, std::int32_t code);

// True when the request names a SndBuf chain (bufHead not negative).
inline bool HasChain(const APP_QUE& request) { return request.bufHead >= 0; }
// Copies the first unit of the request's chain once the whole chain was
// checked: a chain of the pool whose first unit holds at least headSize
// bytes. The application can rewrite its units at any time, so the kernel
// reads them once and decides on the copy. False when it is not such a chain.
bool CopyFirstUnit(const APP_QUE& request, int headSize, DataUnit& copy);
// Gives the request's chain back and clears its words.
void ReleaseRequestChain(APP_QUE& request);

// Terminates the text fields of an information record in place (another
// process wrote it).
void ForceInfoTerminators(ZORMSG_INFO& info);

// A record type an answer may carry (a program slot or a registration's
// type, never the kernel's own).
bool ValidAnswerType(std::int32_t rtype);
// A registration slot of the node.
bool ValidSlot(std::int32_t slot);

// The kernel-side receive queue of a request name, cut at 40 characters.
int RcvQByRequestName(const APP_QUE& request);

// Marks the requester's transaction open when the operation is in it: its
// row's flag and its record of the transaction file. Called before the
// operation stores anything of the slot, whose descriptors a restart would
// otherwise find under the record of the slot's last commit.
void MarkRequestTransaction(const APP_QUE& request);

// --- the commands ------------------------------------------------------------

void HandlePut(APP_QUE& request, DataUnit& first);
// -1 ends the batch.
int HandleGet(APP_QUE& request);
void HandleTransEnd(APP_QUE& request);
void HandleDel(APP_QUE& request, const DataUnit& first);
void HandlePubSub(APP_QUE& request, DataUnit& first);
void HandleApDead(const APP_QUE& request);
void HandleGiveBack(APP_QUE& request);
void HandleTaken(APP_QUE& request);
void HandleRoute(APP_QUE& request);
