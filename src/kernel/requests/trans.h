// Transactions: ending them (commit and rollback) and the transaction file
// transtat.log, which lets a kernel that stopped in the middle finish every
// transaction at its next start.
//
// Only the kernel's main thread ends transactions and writes the file.
#pragma once

#include <string>

#include "kernel/records/trans_records.h"

struct MsgDes;
struct SndQueue;

// --- the transaction file -------------------------------------------------

// Writes the slot's record and pushes it to the file at once. The file is
// opened on first use and kept open; a missing file is created with one
// zeroed record per slot. 0, or -1 (logged) when the slot is not below the
// record count, the file cannot be opened or created, or the write failed.
int WriteTransStat(TransStatRecord record, int slot);
// Closes the kept file when open.
void CloseTransStat();
// Ends every transaction whose record shows it open: Operation 2 completes a
// commit, anything else rolls back. Records for slots the node no longer has
// are left in the file and skipped (logged "Parameter [PRGRGSNUM] be changed
// too small"). The number of transactions ended, or -1 when the file cannot
// be created or read.
int RecoverTransStat();
// Start-up step, after the queues were reloaded: RecoverTransStat, then every
// table row still marked open is rolled back, then the slots' records are
// zeroed. 0, or -1 (the start goes on either way).
int InitTransStat();

// --- ending a transaction ---------------------------------------------------

// Ends the slot's transaction: kTransOpCommit commits, any other operation
// rolls back. A transaction that holds nothing just ends. 0, or -1 when a
// lock or a step failed: what was moved stays moved, the rest stays in the
// row and the record still shows the transaction.
int TransEnd(int slot, int operation);

// Removes a got message that was rolled back RollbackNum times (report
// "013"); its received file stays. 0 or -1.
int RollbackOverLimit(int rcvQIdx, int desIdx, int getEntry);

// A transactional local put of a file with RemoveFlag copies the file and
// keeps the source until commit: the commit removes the source, a rollback
// removes the copy. Called by the put with the new descriptor.
void KeepSourceUntilCommit(int slot, int rcvQIdx, int desIdx, const std::string& source,
                           const std::string& copy);

// A delete inside a transaction on a send queue: takes a waiting message
// into the slot's put entry of the queue, marked deleted (status 8,
// TxDeleted 1), off the queue's MsgNum. 0, or -1 (logged) when it is not
// waiting, the slot has no free entry, or the write failed.
int TxDelSndMsg(int sndQIdx, int desIdx, int slot);
// A rollback gives such a message back to its priority's waiting list at
// its place in store order. The caller holds member 3. False, logged, on
// failure.
bool ReturnDeletedSnd(const SndQueue& q, int desIdx, LinkHead& entry, int desFd);
// Links a descriptor into a queue list (links at offset 0) before the first
// one stored after it (BegTime, then BegSeq), so that a message a rolled-back
// delete gives back takes its old place. The index, or kBadLinkArg.
int InsertInStoreOrder(MsgDes* table, LinkHead& list, int desIdx);
