// Send slots: a message in flight occupies one slot of its window, which
// holds its request identity, its block counters and the packet buffer of
// the block being sent. Moving one message block by block within a turn of
// the send scheduler, and ageing every slot per tick.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/link/snd_turn.h"
#include "kernel/requests/requests_tables.h"

// Loads the priority's first waiting message into a free slot and builds
// block 0 (reload: the turn's descriptor is a message that was being sent
// before a restart). Status 10 loaded, 7 nothing to load or no free slot,
// 9 failure (result -1); 7 with -1 when the failed message's end cannot be
// stored: it waits, being sent, to be loaded again at a later turn.
int LoadMsgFromSndQ(SndTurn& turn, int reload);
// Messages being sent without a slot (a start found more of them than the
// window has slots): the priority of the window may have some.
void MarkUnslottedSending(int winIdx, int priorIdx);
// Ends the turn's message, whose slot is already free, with outcome (an
// EndSending outcome). False when the end cannot be stored: the message
// stays being sent without a slot, takes one again, is checked with the
// receiver and is ended by the answer.
bool EndUnslotted(SndTurn& turn, int outcome);
// Loads the turn's priority's messages being sent that hold no slot, in
// list order, into free slots to be checked before they send (reload 1).
// False when the priority has none left: it loads its waiting messages.
// Else the priority's part of the turn is over (status 7): what was loaded
// waits for its check, and no waiting message may pass what still waits
// for a slot.
bool LoadUnslottedSending(SndTurn& turn);
// Sends blocks of the turn's slot while allowed.
void SearchInSndMsg(SndTurn& turn);
void CheckSndMsgValid(SndTurn& turn);
// Puts block SndSeq into the slot's buffer: status 16, or 9 with -1.
int GetNextBlkOfMsg(SndTurn& turn);
// Reads the next block from the queue: status 16, or 15 with -1.
int ReadBlkFromSndQ(SndTurn& turn);
// A file message's data blocks are as large as a link packet carries
// (9 KB + the 276-byte head < 10000 bytes): its data comes off a file, and
// every block costs a packet and an acknowledgement. Other messages use the
// queue's QueSndBlkSize.
inline constexpr std::int32_t kFileBlkSizeKb = 9;
// KB per block of the descriptor's message on queue q.
std::int32_t MsgBlkSizeKb(const SendQueueRecord& q, const MsgDes& des);
// Blocks of a message of udtype with blkSizeKb KB per block; -1 for a
// negative size.
int ComputeBlkNumOfMsg(std::int32_t udtype, std::int32_t blkSizeKb, std::int64_t msgSize);
// Sends the block in the buffer; -1 (status 7) only when no request identity
// could be given: the message keeps its slot and is tried again later.
int TrySndBlkOfMsg(SndTurn& turn);
void CheckValidAfterSndBlkOfMsg(SndTurn& turn);

// Calls visit(slotIdx, slot) for every slot in flight of a priority, in list
// order, while it returns true. The next slot is read first, so visit may
// free the slot it is given.
template <class Visit>
void ForEachInFlight(int winIdx, const PriorityCtl& prior, Visit visit) {
    for (int s = prior.MsgsLinkHandle.Head, n = 0; s >= 0 && n < prior.MsgsLinkHandle.Limit; ++n) {
        SndMsg* slot = SndMsgRow(winIdx, s);
        if (slot == nullptr) return;
        const int next = slot->Next;
        if (!visit(s, *slot)) return;
        s = next;
    }
}


// --- a window wider than the peer's receive history (snd_clamp.cpp) ------------

// The next free slot of the window below its clamp; -1 when none.
int TakeFreeSndSlot(int winIdx);
// The peer's check answer showed it keeps no history for slot slotIdx: the
// window sends through the slots below it on its line (logged once).
void ClampSndWin(int winIdx, int slotIdx, int sipIdx);
// The window moved to another line: all its slots serve again.
void LiftSndWinClamp(int winIdx);
// What a line's peer said of its receive history when it registered: the
// entries of one history record, 0 when it did not say.
void SetPeerRcvHistory(int sipIdx, int entries);
int PeerRcvHistory(int sipIdx);
// The window is now on line sipIdx: where the peer said how much history it
// keeps, the window sends through no more slots than that (logged when the
// window narrows or widens); where it did not, a narrowing learned on an
// earlier line stays, since the peer is the same node.
void FitSndWinToLine(int winIdx, int sipIdx);
// In a clamped window, the messages the peer holds nothing of (refused from
// a slot above the clamp, or not begun) go back to waiting and free their
// slots, so that they are sent again, in order, through the slots below.
void ReturnWhatThePeerLacks(int winIdx);

// --- request identity -------------------------------------------------------------

// Hands out the node's current MsgReq pair and moves the counters on.
int GetNewMsgReqId(std::int32_t& time, std::int32_t& id);
// The pair after (time, id): the id part wraps to 0 before 0x7fffffff and
// the time part grows by one.
MsgReq NextMsgReq(MsgReq req);
std::int32_t NextMsgReqVerifyId(std::int32_t last);
int MsgReq_Cmp(std::int32_t time1, std::int32_t id1, std::int32_t time2, std::int32_t id2);
// A new pair for the turn's slot and descriptor; -1 (status 7) when the
// descriptor cannot be rewritten: the slot then waits a block time-out
// (kSndReqDelayed) before its first block goes again, logged once.
int GenerateMsgReqId(SndTurn& turn);
// Every slot in flight of the priority forgets its MsgReqVerifyId; -1 for a
// negative argument.
int ClearCheckIdOfPriority(int winIdx, int priorIdx);

// --- time-outs --------------------------------------------------------------------

// What the send-window monitor hands MoniSndMsg for one slot.
struct SndMoni {
    int winIdx = -1;
    SND_WIN* win = nullptr;
    const SendQueueRecord* que = nullptr;
    int sipIdx = kNoLink;
    SIP* sip = nullptr;
    int priorIdx = -1;
    PriorityCtl* prior = nullptr;
    int desIdx = -1;
    MsgDes* des = nullptr;
    int slotIdx = -1;
    SndMsg* slot = nullptr;
    // Set when a slot of the window (of this priority) waits for a check.
    std::int32_t winNeedCheck = 0;
    std::int32_t priorNeedCheck = 0;
    // The window's system slot holding the check packet being built, -2 none.
    int checkSys = kNoLink;
};

// One tick of the slot's time-out handling; seconds is the tick's length,
// or kBetweenTicks to start a due check without ageing anything.
inline constexpr std::int32_t kBetweenTicks = -1;
void MoniSndMsg(SndMoni& moni, std::int32_t seconds);
// Hands a slot that needs a check to the check round.
void TryCheckSndMsg(SndMoni& moni);

// --- acknowledgements ---------------------------------------------------------------

// An accepted acknowledgement of blocks up to seq of a slot: acknowledged
// blocks leave the window's count, and the message ends once its last block
// is acknowledged. 0 taken, -1 ignored.
int TakeSndBlkAck(int winIdx, int slotIdx, std::int32_t seq);
// The same from a received acknowledgement packet (host form) with AckCode
// 0, checked against the slot it names and the line it came on.
int TakeSndBlkAckPkt(int sipIdx, std::span<const std::uint8_t> packet);
