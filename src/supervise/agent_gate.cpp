/*
 * Keeps connections that have not proved the secret apart from the stations that have. A new
 * connection gets its slot from TakeGateSlot, is timed by ChallengeExpired and is judged by
 * TakeAnswer, which moves its whole AgentSlot to a station slot or refuses it. They work on the
 * slot array in Agent(), where indexes from 1 up to kAgentSlots serve stations and those from
 * there to kAllSlots form the gate. Refusals share one incident, fed by CountRefusal and summed up
 * by EndRefusalIncident.
 */
#include "supervise/agent_gate.h"

#include "crypt/sha256.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "platform/incident.h"
#include "supervise/agent_commands.h"
#include "supervise/agent_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

platform::Incident& Refusals() {
    static platform::Incident refusals(kRefusalQuiet);
    return refusals;
}

AgentSlot& SlotOf(int idx) { return Agent().Slots[static_cast<std::size_t>(idx)]; }

int FirstFreeStation() {
    // Starts at 1, so slot 0 is never given to a station.
    for (int i = 1; i < kAgentSlots; ++i)
        if (SlotOf(i).State == kSlotFree) return i;
    return -1;
}

}  // namespace

void CountRefusal(std::string_view what, const std::string& peer) {
    if (!Refusals().Occurred()) return;
    ErrHere(kErrRefused);
    WriteSysLog("zorsupervise: %.*s refused, %s; further refusals are counted", static_cast<int>(what.size()),
                what.data(), peer.c_str());
}

void EndRefusalIncident(Clock::time_point now) {
    const auto ended = Refusals().Ended(now);
    if (!ended) return;
    LogHere('W', 0);
    WriteSysLog("zorsupervise: %ld connections refused in %lld s", ended->count, platform::IncidentSeconds(*ended));
}

int TakeGateSlot() {
    int oldest = -1;
    for (int i = kAgentSlots; i < kAllSlots; ++i) {
        if (SlotOf(i).State == kSlotFree) return i;
        if (oldest < 0 || SlotOf(i).Accepted < SlotOf(oldest).Accepted) oldest = i;
    }
    // Counted before the close, while the slot still holds the peer's text for the log.
    CountRefusal("station silent at its challenge (gate full)", SlotOf(oldest).Peer);
    Agent_CloseSock(oldest);
    return oldest;
}

int TakeAnswer(int idx, const std::string& body) {
    AgentSlot& slot = SlotOf(idx);
    // The expected answer depends on this slot's own nonce, so an answer made for another
    // connection's challenge does not fit here.
    if (!zorcrypt::SameSecretText(body, ChallengeAnswer(Agent().Setting.Secret, slot.Nonce))) {
        CountRefusal("station without the secret", slot.Peer);
        return -1;
    }
    // While an upload runs no other station is served.
    const int station = Agent().UpgradeSlot >= 0 ? -1 : FirstFreeStation();
    if (station < 0) {
        CountRefusal(Agent().UpgradeSlot >= 0 ? "station during an upload" : "station beyond the free slots",
                     slot.Peer);
        return -1;
    }
    AgentSlot& moved = SlotOf(station);
    moved = std::move(slot);
    // A move leaves plain members with their old values, so the gate slot is overwritten with a
    // fresh one; otherwise two slots would describe the same connection.
    slot = AgentSlot{};
    moved.Authed = true;
    moved.Out += '\n';
    moved.Progress = Clock::now();
    if (DbgHere()) WriteDbgLog(4, kDbgAgent, "station proved the secret, idx=%d %s", station, moved.Peer.c_str());
    return station;
}

bool ChallengeExpired(const AgentSlot& slot, Clock::time_point now) {
    // An age of exactly kChallengeLimit still passes; only a longer wait is refused.
    if (now - slot.Accepted <= kChallengeLimit) return false;
    CountRefusal("station silent at its challenge", slot.Peer);
    return true;
}
