// The command and answer codes of APP_QUE, the one contract between the
// kernel and every program that writes requests to QOUT (the record itself
// is declared with the buffer queues, node/bqs_records.h).
//
// A request carries a command in Command; the answer is the same record with
// mtype set to the request's rtype and Command set to an answer code. GET and
// GETSUB are answered on QIN, everything else on QAUX.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/config_records.h"

// Commands. Any other code is read and dropped without an answer.
inline constexpr std::int32_t AQCMD_PUT = 0;
inline constexpr std::int32_t AQCMD_GET = 1;
inline constexpr std::int32_t AQCMD_COMMIT = 2;
inline constexpr std::int32_t AQCMD_ROLLBACK = 3;
inline constexpr std::int32_t AQCMD_DEL = 4;
inline constexpr std::int32_t AQCMD_PUB = 5;
inline constexpr std::int32_t AQCMD_DELPUB = 6;
inline constexpr std::int32_t AQCMD_SUB = 7;
inline constexpr std::int32_t AQCMD_DELSUB = 8;
inline constexpr std::int32_t AQCMD_GETSUB = 9;
inline constexpr std::int32_t AQCMD_APDEAD = 40;   // from the monitor; no answer
// A delivering answer (kAnsGetOk) outside a transaction hands its message
// out: the message keeps its place in its queue until its reader names it
// again, with the answer's `timeout` (the message's descriptor index) and
// BegRcvTime, in one of these two requests. Neither carries data nor gets
// an answer.
// From a login or the monitor: the reader will not take the message (it
// stopped waiting, could not copy it, or died): back to the front of its
// queue, same id, a file message's received file where it lies. (A message
// got inside a transaction is never given back: the rollback of the
// transaction returns it.)
inline constexpr std::int32_t AQCMD_GIVEBACK = 41;
// From a login: the reader copied the message out; it leaves its queue.
inline constexpr std::int32_t AQCMD_TAKEN = 42;
inline constexpr std::int32_t AQCMD_ROUTE = 48;    // from the status tool

// Answers.
inline constexpr std::int32_t kAnsGetOk = 20;            // the message's units are in the RcvBuf chain
inline constexpr std::int32_t kAnsGetFail = 21;          // queue error, unreadable data
inline constexpr std::int32_t kAnsPutOk = 22;
inline constexpr std::int32_t kAnsPutFail = 23;          // no data, file handling, transaction table full
inline constexpr std::int32_t kAnsCommitOk = 24;
inline constexpr std::int32_t kAnsCommitFail = 25;
inline constexpr std::int32_t kAnsRollbackOk = 26;
inline constexpr std::int32_t kAnsRollbackFail = 27;
inline constexpr std::int32_t kAnsGetNoMsg = 28;         // nothing matched, or the wait ran out
inline constexpr std::int32_t kAnsDelOk = 29;            // at least one message removed
inline constexpr std::int32_t kAnsDelNoMsg = 30;         // nothing matched, or no data
// Publish/subscribe. The kernel writes 31 for a publication inside a
// transaction and the refusals; the broker answers the rest.
inline constexpr std::int32_t kAnsPubOk = 31;
inline constexpr std::int32_t kAnsPubFail = 32;
inline constexpr std::int32_t kAnsDelPubOk = 33;
inline constexpr std::int32_t kAnsDelPubFail = 34;
inline constexpr std::int32_t kAnsSubOk = 35;
inline constexpr std::int32_t kAnsSubFail = 36;
inline constexpr std::int32_t kAnsDelSubOk = 37;
inline constexpr std::int32_t kAnsDelSubFail = 38;
inline constexpr std::int32_t kAnsQueUnknown = 41;       // PUT, GET, GETSUB, DEL
inline constexpr std::int32_t kAnsPriorUnknown = 42;     // PUT: priority not configured
inline constexpr std::int32_t kAnsSndQNoDes = 43;        // PUT: no free send descriptor
inline constexpr std::int32_t kAnsSndQNoUnits = 44;      // PUT: no free send data units
inline constexpr std::int32_t kAnsRcvQNoDes = 45;        // PUT: no free receive descriptor
inline constexpr std::int32_t kAnsRcvQNoUnits = 46;      // PUT: no free receive data units
inline constexpr std::int32_t kAnsRcvBufShort = 47;      // GET: not enough free RcvBuf units
inline constexpr std::int32_t kAnsRouteOk = 49;
inline constexpr std::int32_t kAnsRouteFail = 50;

// TxFlag of a request that belongs to the requester's open transaction.
inline constexpr std::int32_t kTxFlagInTx = 1;
// timeout of a PUT that wants no answer, and of a GET that must not wait
// (kGetNoWait or 0; above 0 waits that many seconds, other negatives wait
// without a limit).
inline constexpr std::int32_t kPutNoAnswer = 0;
inline constexpr std::int32_t kGetNoWait = -100;
// Inside the kernel, a get that matched nothing (a getter may have been
// queued).
inline constexpr std::int32_t kGetNothingMatched = -100;

// QueName of GET and GETSUB is cut at this many characters.
inline constexpr std::size_t kAppQueNameChars = 40;

// The data of AQCMD_ROUTE, after a zeroed ZORMSG_INFO: re-point the send
// queues of DestName at the neighbour RouteNodeName.
struct RouteRequest {
    char DestName[kNodeNameSize];        // +0
    char RouteNodeName[kNodeNameSize];   // +21
};
static_assert(sizeof(RouteRequest) == 42);
static_assert(offsetof(RouteRequest, DestName) == 0 && offsetof(RouteRequest, RouteNodeName) == 21);
