// The calls of a thin client's agent, registered by RegisterThinAgent.
#pragma once

#include "clibroker/codec_requests.h"
#include "clibroker/thin_drain.h"

namespace clibroker {

void RegisterThinCalls();
void RegisterThinPubSubCalls();

// The look for the answer of a get request that was left with the kernel.
DrainPoll DrainStep(const Request& request);

}  // namespace clibroker
