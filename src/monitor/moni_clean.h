// Clearing after what died: kernel-side programs in their program-table
// slots, and applications in their registration rows (the buffer chain
// they held, their pending answers, their open transaction, their row, and
// the kernel's notice).
#pragma once

#include <cstdint>

#include "kernel/records/trans_records.h"

// Program-table slots 1..9 whose process is gone get pid 0.
void KrnlPrgMoni();

// Every registration row whose process is gone is cleaned (below) and the
// kernel gets AQCMD_APDEAD for it; every live row whose Time is 0 or more
// ages by one round. A row whose transaction could not be rolled back is
// kept (its ThreadId kThreadIdGone) and cleaned again the next round.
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

// Rolls back row's open transaction through the kernel and waits for its
// answer (at most 120 s, less when the monitor is being stopped). 0 when
// there was nothing to roll back or the kernel rolled it back; -1 on any
// failure (logged). Once a request went unanswered the row is not taken
// for empty: every later call sends a new one and is 0 only after its
// answer, when no request for the row is left for the kernel.
int TransInfoClear(int row);

// Frees row and gives its program instance back, under SEM member 0, when
// the row still belongs to pid (a row freed or taken again meanwhile is
// left alone). 0, or -1 when the member cannot be taken.
int PrgTblClear(int row, std::int32_t pid);

// Reads slot's record of transtat.log. 0, or -1 (logged) when the slot is
// beyond the node's registration rows or the file cannot be read.
int ReadTransStat(TransStatRecord* record, int slot);
