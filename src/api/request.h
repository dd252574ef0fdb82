// The request and answer pattern of every call that asks the kernel: the
// request record goes to QOUT, the answer comes back on QAUX (or QIN for a
// get) under the login's answer type, RgsLoc + 10, with the request's stamp
// echoed in QueryTime.
#pragma once

#include <functional>

#include "node/api_records.h"
#include "node/bqs_records.h"

// The answer type of a registration row.
inline int AnswerType(int rgsLoc) { return rgsLoc + kRgsTypeBase; }

// Takes every answer of the login's type still waiting in QAUX (left by an
// earlier call that stopped waiting), giving each to onLeftover when set.
// 0 once QAUX holds none; -1 when a read failed otherwise (LastCode tells).
int DrainAnswers(int rgsLoc, const std::function<void(const APP_QUE&)>& onLeftover);

// Builds the request's SndBuf chain of info (and ps when not null) and
// length data bytes (WriteBuffer) and records it as held by the login's row
// until WriteRequest hands it to the kernel. 0, or -1 (nothing taken).
int BuildRequestChain(int rgsLoc, const ZORMSG_INFO* info, const char* data, int length, APP_QUE* request,
                      const ZORPS_INFO* ps = nullptr);

// Fills mtype 1, rtype, RgsLoc and QueryTime (stamp, or now in seconds
// when stamp is kStampNow) and writes the request to QOUT; its chain is the
// kernel's from then on. 0, or -1 (LastCode tells).
inline constexpr int32_t kStampNow = -1;
int WriteRequest(int rgsLoc, APP_QUE& request, int32_t stamp = kStampNow);

// Reads the answer to request from queue (QAUX or QIN), waiting at most wait
// seconds for each record. An answer with another stamp is stale: it goes
// to onStale (when set), the message of a stale get answer goes back to its
// queue, and the read is repeated with the same wait. A delivering get
// answer's RcvBuf chain is held by the login's row from the read on. 0 with
// *answer, or -1 with LastCode 7 when nothing came in time, another code
// for a read error.
int ReadAnswer(int queue, const APP_QUE& request, int wait,
               const std::function<void(const APP_QUE&)>& onStale, APP_QUE* answer);

// Gives a request's SndBuf chain back to the pool when the kernel will never
// see the request.
void ReleaseRequestChain(const APP_QUE& request);

// Gives the RcvBuf chain of a get answer back to the pool when its message
// cannot be taken.
void ReleaseAnswerChain(const APP_QUE& answer);

// The login no longer holds the chain of request: called just before the
// chain is released (after any copy out of it), so that a kill in between
// leaks it rather than have the monitor give back units another chain may
// own by then.
void ForgetChain(const APP_QUE& request);
