// What the thin client's call handlers share.
#pragma once

#include "clibroker/agent.h"
#include "clibroker/codec_requests.h"
#include "clibroker/thin_agent.h"

namespace clibroker {

inline ThinAgent& Thin(AgentSession& session) { return static_cast<ThinAgent&>(session); }

template <class Fields>
Fields& FieldsOf(AgentSession& session) {
    return std::get<Fields>(Thin(session).request().fields);
}

// A failed executor step: its text logged, the reply -1 with the session's
// zorerrno.
int StepFailed(ThinAgent& agent, const char* text);

// A login of the given kind (C 0, P 0, P 4): rgsLoc on success.
int LoginCall(AgentSession& session, int (*login)(ZorExecutorRecord*, int), const char* failText);
// A logout (C 1, P 1, P 5) after the rgsLoc check.
int LogoutCall(AgentSession& session, const char* name, const char* failText);
// A put (C 2) or publish (P 2, ps not null) of the request's content.
int PutCall(ThinAgent& agent, std::int32_t clientRgsLoc, const ZORMSG_INFO& info, ZORPS_INFO* ps);

}  // namespace clibroker
