// The gate in front of the station slots. A connection that has not yet
// proved the secret waits in a gate slot of its own (kAgentSlots up to
// kAllSlots), so that no number of them keeps a station out: each must
// answer its challenge within kChallengeLimit, the oldest gives way when
// every gate slot is taken, and only one that answered moves on to a
// station slot. Refusals are logged once per incident.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "supervise/agent_server.h"

inline constexpr std::chrono::seconds kChallengeLimit{5};
// A refusal incident ends after this long without a refusal.
inline constexpr std::chrono::seconds kRefusalQuiet{10};

inline bool IsGateSlot(int idx) { return idx >= kAgentSlots && idx < kAllSlots; }

// The gate slot for a new connection: a free one, else the one of the
// oldest connection, which is closed (and counted as refused) for it.
int TakeGateSlot();

// Takes the frame body that gate slot idx sent as its answer: the station
// slot the connection moved to (its acceptance queued), or -1 when it was
// refused (counted; the caller closes the gate slot).
int TakeAnswer(int idx, const std::string& body);

// Whether gate slot's challenge has gone unanswered too long (counted as a
// refusal when so).
bool ChallengeExpired(const AgentSlot& slot, std::chrono::steady_clock::time_point now);

// Counts a refused connection; the first of an incident is logged.
void CountRefusal(std::string_view what, const std::string& peer);
// Logs the summary of a refusal incident that has ended.
void EndRefusalIncident(std::chrono::steady_clock::time_point now);
