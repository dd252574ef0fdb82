// The receive-queue operations: storing messages into receive queues (local
// puts, publications, blocks from neighbour nodes), handing them out to
// getters, waiting getters, and ending messages. They keep no state of the
// kernel process: the publish/subscribe broker runs the same calls in its own
// process on the same tables, under the same SEM member 4 (see rcvq_lock.h
// for the lock order).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/records/getter_records.h"
#include "kernel/records/trans_records.h"
#include "node/api_records.h"
#include "node/bqs_records.h"
#include "node/err_codes.h"
#include "node/msgdes.h"
#include "node/write_failure.h"

// ---------------------------------------------------------------------------
// What these operations need from parts of the kernel that own other tables.
// A process installs what it has; an empty hook is skipped.
struct RcvqHooks {
    // Report "0221" (message event, ApRcv) for a message an application got,
    // flag 1 when it came from this node, 2 otherwise. Called under member 4
    // before the message is freed, so the reporter can still read it.
    void (*ApRcvReport)(int rcvQIdx, int desIdx, int flag) = nullptr;
    // Writes a record of the transaction file for a slot (0 or -1).
    int (*WriteTransStat)(TransStatRecord record, int slot) = nullptr;
    // Records in the receive history that a reception ended (status 6
    // received, 7 failed): 0 when recorded or when the message has no history
    // record, -1 on failure.
    int (*RgsMsgEnd)(int rcvQIdx, const MsgDes* des, int status) = nullptr;
    // Registers a message restored at start in the receive history again,
    // with whether its status changed and whether its file is complete: 0,
    // or -1 (the message is then dropped).
    int (*UpdateRgsMsg)(int rcvQIdx, int desIdx, int statusChanged, int fileComplete) = nullptr;
    // Takes a message whose reception ends off its line's list of owed
    // acknowledgements, so that no answer names a freed descriptor.
    void (*LeaveOwedAcks)(int rcvQIdx, int desIdx) = nullptr;
    // A message was stored into a receive queue (its descriptor stamped and
    // given its information) over the queue's store stamp lastSec/count
    // before it: the kernel tracks its expiry.
    void (*MsgStored)(int rcvQIdx, int desIdx, int32_t lastSec, int32_t count) = nullptr;
    // Whether the final report of ready message desIdx (msgId) was raised
    // while its end could not be stored yet: it was reported dropped, so no
    // reader gets it, and it waits for the end to be stored.
    bool (*FinalReportRaised)(int rcvQIdx, int desIdx, const ZORMSG_ID& msgId) = nullptr;
    // The mode EndGetMsg runs in after a waiting getter was served: 0 in the
    // kernel, 2 in the broker.
    int EndGetMode = 0;
};
void SetRcvqHooks(const RcvqHooks& hooks);
const RcvqHooks& GetRcvqHooks();

// Marks a slot's transaction open (its row's flag 1) and writes {txFlag, 3}
// into its record of the transaction file. The caller holds member 4.
void MarkTransOpen(int slot, int txFlag);

// ---------------------------------------------------------------------------
// Storing.

// Stores a message into a receive queue. inMemory 0: the data is the
// request's SndBuf chain (the chain's first unit holds the information); 1
// (the broker): for a Disk queue the data is `data`, for a Buff queue the
// request's chain as with 0. 0 stored; -1 failure; -2 no free data units; -3
// no free descriptor; -4 transaction table full. The chain is released on
// success; on failure it is left to the caller.
int SndMsgToRcvQue(int rcvQIdx, APP_QUE* request, ZORMSG_INFO* info, const char* data,
                   int length, int inMemory);

// Copies a file (not over an existing target). 0 or -1 (logged 103, 105, 106,
// 107); a half-written target is removed.
int FileCopy(const char* source, const char* target);

// ---------------------------------------------------------------------------
// Receiving from a neighbour node.

// Creates a message being received (status 5) from the request block: the
// information, then the block's data (for a file message the file names,
// for an event message the event record). Index of the descriptor; -1 lock,
// bad length or no descriptor; -2 no free units; -3 save mode differs from
// the queue's; -4 the temporary file cannot be created; -5 file or name
// failure.
int BeginRcving(int rcvQIdx, int32_t msgReqTime, int32_t msgReqId, const ZORMSG_INFO* info,
                std::span<const char> data);
// BeginRcving that also stores data, the request block's, in the new
// message's units (not for a file message, whose data is its file): a Disk
// queue's units then go to the data file once, with their heads and that
// data, instead of empty first and filled after. -2 as well when the data
// does not fit the units (nothing is kept then).
int BeginRcvingWithData(int rcvQIdx, int32_t msgReqTime, int32_t msgReqId, const ZORMSG_INFO* info,
                        std::span<const char> data);
// Ends a reception whose descriptor never reached the descriptor file (its
// first write failed): off the receiving list, its file removed, its units
// and descriptor given back without a write, so that a full disk cannot
// keep them. The error-log code and errno of the failure stay. 0 or -1.
int DropUnstoredRcving(int rcvQIdx, int desIdx);
// The same for a reception whose record is stored (stored: its record in
// the descriptor file is cleared too), so that a restart does not take up
// what the receive history, which could not be written, does not name.
int DropRcving(int rcvQIdx, int desIdx, bool stored);
// WriteMsgData found no room: nothing of the data is kept and nothing is
// logged, so a retry starts from the same place.
inline constexpr int kRcvNoRoom = -3;

// Appends data to a message being received. 0; -1 a file write failed; -2
// a Disk write failed or the data does not fit the message's units;
// kRcvNoRoom.
int WriteMsgData(int rcvQIdx, int desIdx, std::span<const char> data);

// Where a message being received takes its next data. Taken before its last
// data is written, it lets that data be taken back when the message cannot
// be made ready after it: the sender sends it again, and it must land where
// it landed before, not after itself.
struct RcvWriteMark {
    int32_t unit = 0;
    int32_t offset = 0;
    int64_t fileEnd = -1;   // a file message's file length; -1 none open
};
RcvWriteMark MarkRcvWrite(int rcvQIdx, int desIdx);
// Moves the write position back to mark, a file message's file cut back to
// it. False when the message is no longer being received or its file cannot
// be set back (logged).
bool RewindRcvWrite(int rcvQIdx, int desIdx, const RcvWriteMark& mark);

// How a message ends (EndRcving).
inline constexpr int kEndReady = 0;          // received completely: ready
inline constexpr int kEndDrop = -1;          // expired, deleted, failed
inline constexpr int kEndTxPutRollback = 1;  // put entry of a rolled-back transaction
inline constexpr int kEndTxGetCommit = 2;    // get entry of a committed transaction
inline constexpr int kEndTxGetKeepFile = 3;  // get entry, its received file kept
inline constexpr int kEndTxDelCommit = 4;    // get entry, deleted by a committed transaction
inline constexpr int kEndReadyStored = 5;    // kEndReady, its descriptor already stored ready

// Ends a message: makes it ready (kEndReady) or removes it. entryIdx names
// the transaction entry for the kEndTx* ways. 0 or -1.
int EndRcving(int rcvQIdx, int desIdx, int entryIdx, int how, int inMemory);
// A received file under its final name: the temporary ending leaves the
// file's name and the stored name, at the end of receiving and when a
// complete file is found again at start. 0, or -1 (logged) when the stored
// name still names the file as it was.
int FinishReceivedFile(int rcvQIdx, int desIdx);
// The message being received with this id from this node; -1 none matches,
// -2 nothing is being received.
int FindRcvMsgById(int rcvQIdx, const char* srcNode, const ZORMSG_ID* msgId);

// The directories of a relative path below base (the last component, the
// file name, is not created). 0, or -1 for a "." or ".." component, a path of
// 256 characters or more, or a directory that cannot be made.
int PrepareDir(const char* base, const char* path);
// The next component of path from *pos: 0 when '/' or '\' ended it (pos then
// after it), 1 for the last one, -1 when the position reached 256.
int GetNextSubDir(const char* path, int* pos, std::string& component);
// A received file's name taken: puts the message id ("%d_%d_%d") in front of
// the last component of both names. 0, or -1 when the new name is too long or
// taken too.
int RenameDupFile(std::string& nameWithSuffix, std::string& name, const std::string& dir,
                  const ZORMSG_INFO& info);

// ---------------------------------------------------------------------------
// Getting.

// The first message of a list (a queue's ready list) that matches the
// criteria (none: the first message) and the event selection (none: any
// message); -1 when none. The caller holds member 4.
int MatchMsgInRcvQ(int rcvQIdx, const LinkHead& list, const ZORMSG_INFO* criteria,
                   const std::uint8_t* eventSel);

// What a GET or GETSUB asked for, as a waiting getter keeps it.
struct GetAsk {
    ZORMSG_INFO criteria{};
    std::uint8_t eventSel[kEventInfoSize] = {};
};

// Hands out the first matching ready message. For GET and GETSUB the
// request's SndBuf chain holds the criteria (copied to *asked when given)
// and is released. The message goes into a RcvBuf chain named by the
// request (inMemory 0), or into *data with *info (inMemory 1, the broker's
// Disk queues). The message's index;
// -100 nothing matched (a getter was queued when the request may wait); -2
// RcvBuf lacks units; -1 other failures. The message stays ready until
// EndGetMsg: the caller holds member 4 from before this call until EndGetMsg,
// or another process could hand out the same message in between.
int RcvMsgFromRcvQue(int rcvQIdx, APP_QUE* request, ZORMSG_INFO* info, std::vector<char>* data,
                     int* length, int inMemory, GetAsk* asked = nullptr);
// A get whose immediate answer could not be written (QIN full) waits as a
// getter, so that the getter's answer is tried again at every tick until it
// is written: its reader waits for it as long as the kernel runs. A get that
// must not wait is due at once (answered 28 unless a message is ready for
// it), and the messages ready now are offered to the getters again. The
// request is the get as it came (its own timeout), its chain given back.
// 0, or -1 (logged) when no getter is free.
int WaitForUnwrittenAnswer(int rcvQIdx, const APP_QUE& request, const GetAsk& asked);
// A delete inside a transaction: takes a ready message out of its queue into
// the slot's get entry of the queue, marked deleted (status 9, TxDeleted 1).
// A commit removes it as a delete would; a rollback puts it back at the front
// without counting a rollback. The caller holds member 4. 0, or -1 (logged)
// when it is not ready, the slot has no free entry, or the write failed.
int TxDelRcvMsg(int rcvQIdx, int desIdx, int slot);

// Ends a get: answerFailed keeps the message ready (the request's RcvBuf
// chain is released unless mode 2); otherwise the message is handed out to
// the requester's login until it takes it, or goes into the requester's
// transaction. 0 or -1.
int EndGetMsg(int rcvQIdx, int desIdx, int answerFailed, APP_QUE* request, int mode);

// A handed-out message (status 10) is named by its index and its store
// time, which a delivering answer carries (kAnsGetOk: `timeout` and
// BegRcvTime), and by the slot of the login it was handed to.
inline constexpr int kNotHandedOut = 1;
// Its reader took it: the message leaves its queue. 0; kNotHandedOut when
// it is not handed out to that login (nothing changes); -1 failure.
int TakeHandedOut(int rcvQIdx, int desIdx, int slot, int32_t begTime);
// Its reader gives it back untaken: it goes back to the front of its queue
// and is offered to the waiting getters; *msgId gets its id. 0,
// kNotHandedOut, or -1.
int GiveBackHandedOut(int rcvQIdx, int desIdx, int slot, int32_t begTime, ZORMSG_ID* msgId);
// Every message of the queue whose reader's login is over goes back to the
// front of the queue (logged). With requestsFirst, nothing goes back while
// the request queue holds requests still to serve (one may be the reader's
// word that it took the message). The number returned, or -1.
int ReturnGoneReaders(int rcvQIdx, bool requestsFirst = false);

// Serves the first waiting getter that matches a message that became ready.
// 0 served or no getter matched; 1 a getter matched but was not served now;
// -1 failure.
int CheckMsgGetor(int rcvQIdx, int desIdx);
// Ages the queue's getters by `elapsed` seconds: getters whose process is
// gone are dropped, those whose time ran out are answered 28. The number of
// getters removed.
int MoniMsgGetor(int rcvQIdx, int32_t elapsed);
// While the queue's NeedCheckMsgGetor is set, offers every ready message to
// the getters again; the flag stays set when an offer answered 1.
void RetryMsgGetors(int rcvQIdx);
// 0 when the getter's process still runs and still owns the slot, else -1.
int IsGetorAlive(int rcvQIdx, const ZorMsgGetor* getor, int slot);
// One more pending message for the queue's trigger program. 0.
int ApCheck(int rcvQIdx, int desIdx);
