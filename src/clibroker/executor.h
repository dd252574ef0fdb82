// The executor: one kernel session of a thin-client connection, wrapped so
// that every agent step is one call with the same checks and logging. The
// executor refuses a call whose precondition fails (not logged in, wrong
// transaction state) without touching the session.
#pragma once

#include <cstdint>

#include "api/zorapi.h"

namespace clibroker {

inline constexpr std::size_t kExecutorErrorSize = 200;

inline constexpr int kLoginPlain = 1;
inline constexpr int kLoginPublisher = 2;
inline constexpr int kLoginSubscriber = 3;

struct ZorExecutorRecord {
    std::int32_t loggedIn = 0;
    std::int32_t loginKind = 0;  // kLogin*, -1 after a logout
    ZOR_ID session{};
    std::int32_t inTransaction = 0;
    std::int32_t lastResult = 0;  // -1 when the executor refused the call itself
    char errorText[kExecutorErrorSize] = {};
};

// A message with its content and the time-out of the call (seconds).
struct ExtendedMsg {
    ZORMSG_INFO info{};
    char* content = nullptr;
    std::int32_t timeout = 0;
};

// Results of the getters.
inline constexpr int kGotMessage = 0;
inline constexpr int kNoAnswerYet = 1;
inline constexpr int kNoMessage = 2;

void ZorExecutor_Init(ZorExecutorRecord* rec);
// 0 or -1, unless said otherwise.
int ZorExecutor_Login(ZorExecutorRecord* rec, int prgType);
int ZorExecutor_RegPub(ZorExecutorRecord* rec, int prgType);
int ZorExecutor_RegSub(ZorExecutorRecord* rec, int prgType);
int ZorExecutor_Logout(ZorExecutorRecord* rec);
int ZorExecutor_Begin(ZorExecutorRecord* rec);
int ZorExecutor_Commit(ZorExecutorRecord* rec);
int ZorExecutor_Rollback(ZorExecutorRecord* rec);
int ZorExecutor_PutMsg(ZorExecutorRecord* rec, ExtendedMsg* msg);
int ZorExecutor_Pub(ZorExecutorRecord* rec, ExtendedMsg* msg, ZORPS_INFO* ps);
// kGotMessage, kNoAnswerYet, kNoMessage or -1.
int ZorExecutor_GetMsg(ZorExecutorRecord* rec, ExtendedMsg* msg, std::uint32_t* stamp);
int ZorExecutor_GetEvent(ZorExecutorRecord* rec, const char* queue, ExtendedMsg* msg, ZOREVENT_INFO* event,
                         std::uint32_t* stamp);
// An event get that joins the session's transaction (an event get is
// otherwise part of none), so that a rollback gives the event back.
int ZorExecutor_GetEventInTransaction(ZorExecutorRecord* rec, const char* queue, ExtendedMsg* msg,
                                      ZOREVENT_INFO* event, std::uint32_t* stamp);
int ZorExecutor_GetSubMsg(ZorExecutorRecord* rec, ExtendedMsg* msg, ZORPS_INFO* ps, std::uint32_t* stamp);
int ZorExecutor_DelPub(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZORPS_INFO* ps);
int ZorExecutor_Sub(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZORPS_INFO* ps);
int ZorExecutor_DelSub(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZORPS_INFO* ps);
int ZorExecutor_DelMsg(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZOREVENT_INFO* event);
// Rolls an open transaction back and logs out.
void ZorExecutor_Close(ZorExecutorRecord* rec);

inline bool ZorExecutor_IsInTrans(const ZorExecutorRecord& rec) { return rec.inTransaction == 1; }
inline int ZorExecutor_GetError(const ZorExecutorRecord& rec) { return -rec.lastResult; }

// Attaches the broker to its node for sessions, once per process. 0 or -1.
int ZorExecutor_Attach();

}  // namespace clibroker
