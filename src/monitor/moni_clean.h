// Clearing after what died: kernel-side programs in their program-table
// slots, and applications in their registration rows (the buffer chain
// they held, their pending answers, their open transaction, their row, and
// the kernel's notice).
#pragma once

#include <cstdint>

#include "kernel/records/trans_records.h"
#include "monitor/moni_rollback_requests.h"

// Program-table slots 1..9 whose process is gone get pid 0.
void KrnlPrgMoni();

// Every registration row whose process is gone is cleaned (below) and the
// kernel gets AQCMD_APDEAD for it; every live row whose Time is 0 or more
// ages by one round. The rollbacks of the round's dead rows are asked
// together and their answers awaited under one deadline. A row whose
// transaction could not be rolled back is kept (its ThreadId
// kThreadIdGone) and cleaned again the next round.
void RgsPrgMoni();

// Drops the QIN answers waiting for row's reader; the message of a
// delivering answer has one owner left (ReturnToQueue): outside a
// transaction it is given back to the kernel, inside one the rollback
// returns it. The number of answers dropped.
int ClearPrgAuxMsg(int row);

// Gives back the buffer chain row's dead process held: an unsent request's
// SndBuf chain is released, a taken get answer's message goes to its one
// owner as ClearPrgAuxMsg's do. 0 when it held none or it was given back; -1 (logged) otherwise.
int ClearHeldChain(int row);

// Whether a dead application's row waits for the rollback of its
// transaction.
enum class RollbackStep { kNotNeeded, kAsked, kFailed };

// Asks the kernel to roll back row's open transaction, unless a request
// for it is out already; kFailed (logged) when the request cannot be
// written. Nothing is asked for an empty transaction or a commit under
// way, unless the row was kept (by an earlier round or an earlier
// monitor): a request for it may be out still, unknown to this monitor,
// and only the answer to a later one tells that it was served.
RollbackStep AskRollback(RollbackRequests& rollbacks, int row, bool kept);

// After the round's wait: true when the kernel rolled row's transaction
// back; false (logged) when it refused or has not answered yet.
bool RolledBack(RollbackRequests& rollbacks, int row);

// Frees row and gives its program instance back, under SEM member 0, when
// the row still belongs to pid (a row freed or taken again meanwhile is
// left alone). 0, or -1 when the member cannot be taken.
int PrgTblClear(int row, std::int32_t pid);

// Reads slot's record of transtat.log. 0, or -1 (logged) when the slot is
// beyond the node's registration rows or the file cannot be read.
int ReadTransStat(TransStatRecord* record, int slot);
