// Message checks: a sender that lost track of messages in flight asks the
// receiver with a check packet (UD_CHECK) what became of them, and the
// answer resumes, restarts, completes or fails each one. A check also
// carries the sender's per-priority base of request verify ids, which is
// how a window's reset brings both sides' counters together again.
// Kernel main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/link/check_wire.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/snd_slot.h"

// --- receiver ------------------------------------------------------------------

// Answers every entry of a check request in place.
void ProcessCheckPkt(MsgPktCtx& ctx);
// The answer of one entry (Result and, for a message being received, its
// receive indexes).
void GetCheckResult(MsgPktCtx& ctx, const CHECK_HEAD& chk, MSG_CHECK& entry);
// The receiving descriptor of the entry's message from the packet's sender;
// -1 when none.
int CheckMsgDesInRcvQ(const MsgPktCtx& ctx, MSG_CHECK& entry);
// Sends the packet back as the answer (or queues it on the line's default
// queue).
void SndCheckAck(MsgPktCtx& ctx);

// --- sender --------------------------------------------------------------------

// Marks a slot in flight as needing a check: NeedCheck 1, CurStatus 4,
// RemTimeToOut -1, CheckId (-1, -1).
void CheckMsg(SndMsg& slot);
// CheckMsg on every slot in flight of the priority.
void CheckMsgsInPriority(int winIdx, const PriorityCtl& prior);
// CheckMsg on the priority's slots whose request block went out after the
// refused slot's: the receiver drops those requests without an answer (their
// verify ids no longer follow on from what it holds), so they are checked
// with the refused one now rather than after their time-out.
void CheckRequestsAfter(SND_WIN& win, int winIdx, const PriorityCtl& prior, const SndMsg& refused);

// Opens a check packet in a free system slot of the window (moni.checkSys):
// a message check (windowLevel 0, resetPrior -2) goes to the checked slot's
// destination; a reset check fills the bases of the window (windowLevel 1)
// or of the priority resetPrior. 0, or 1 when no system slot is free.
int InitCheckPkt(SndMoni& moni, int windowLevel, int resetPrior);
// Appends the current slot's entry; 0, or 1 when the packet is full.
int AddToCheckPkt(SndMoni& moni);
// A check packet left open by the slots of a window tick goes out: the
// window waits for its answer.
void CloseCheckPkt(SndMoni& moni);
// The reset states of the window (then of the priority) for one tick:
// counts down and starts or times out the reset check. True while the state
// keeps the window (the priority) suspended.
bool MoniWinReset(SndMoni& moni, std::int32_t seconds);
bool MoniPriorityReset(SndMoni& moni, std::int32_t seconds);

// The answer to one of this node's checks.
void OnRcvMsgCheckAck(MsgPktCtx& ctx);
// One entry of the answer: 0 go on, 1 stop.
int OnCheckComplete(MsgPktCtx& ctx, const CHECK_HEAD& chk, const MSG_CHECK& entry);

// --- slot steps shared by acknowledgements and checks -----------------------------

// The slot's blocks sent and not acknowledged leave the count of a window
// that keeps one (DirectFlag 0).
void DropUnackedBlocks(SND_WIN& win, const SndMsg& slot);

// Sets the descriptor's SentAllFlag, rewriting its record for a cluster
// window (whose messages are recovered by it after a restart).
void SetSentAll(SndTurn& turn, std::int32_t value, const char* who);
// The slot sends its message again from block 0 under a new request.
void RestartSndMsg(SndTurn& turn, std::int32_t status, const char* who);
