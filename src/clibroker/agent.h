// The seam between a connection's framing and the agents that serve its
// requests.
//
// Each authorised connection owns one AgentSession, made by the factory
// registered for its ClientType (1 JMS, 3 thin client). The framing hands
// the session every request group as it arrives (its GroupHead length, then
// each DataPacket's bytes, then the end); the session analyses it and names
// the call by its CallHead. The dispatch then runs the handler registered
// for (ClientType, call type, call id); a request with no handler closes the
// connection. A handler that answers at once or later (through Retry) leaves
// its reply as one or two groups that the dispatch reads and sends.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace clibroker {

inline constexpr int kClientJms = 1;
inline constexpr int kClientThin = 3;

// The first two bytes of every request and reply body.
struct CallHead {
    char type = 0;       // an ASCII letter: S M R A T (JMS), C P (thin client)
    std::uint8_t id = 0;
};

// Results of a handler and of AgentSession::Retry.
inline constexpr int kCallReplied = 0;    // the reply is ready; the dispatch adds nothing
inline constexpr int kCallPending = 1;    // retried every task cycle until it is done
inline constexpr int kCallSelfReplied = 2; // the same as 0 for the dispatch
inline constexpr int kCallFailed = -1;    // the connection is closed

// One connection's agent. Calls come from the connection's own task thread
// only. Every int result is 0 (or a kCall* value) or -1, which closes the
// connection.
class AgentSession {
public:
    virtual ~AgentSession() = default;

    // A request group begins; groupLength is its declared total (> 0). Any
    // reply still held is dropped.
    virtual int ReceiveBegin(std::int64_t groupLength) = 0;
    // One DataPacket of the group, in order. The bytes live for this call
    // only. The first packet begins with the CallHead.
    virtual int Receive(std::span<const char> packet) = 0;
    // The group is complete: its packets added up to its length.
    virtual int ReceiveEnd() = 0;
    // The analysed request's CallHead; false when there is none.
    virtual bool Call(CallHead* head) const = 0;

    // The pending call's next try.
    virtual int Retry() = 0;
    // A new request arrived while a call was pending: abandon it.
    virtual void Cancel() = 0;

    // The reply: ReplyGroups() groups (1 or 2), each of ReplyLength(g) > 0
    // bytes, read in order with ReplyRead, which fills up to out.size()
    // bytes of the group and gives the count, or -1.
    virtual int ReplyGroups() const = 0;
    virtual std::int64_t ReplyLength(int group) const = 0;
    virtual long ReplyRead(int group, std::span<char> out) = 0;
    // The reply was written whole to the connection, which is still open;
    // ReplyEnd follows.
    virtual void ReplyDelivered() {}
    // The reply has been sent or is dropped: release what it held.
    virtual void ReplyEnd() = 0;
};

// Runs the analysed request of a session.
using CallHandler = int (*)(AgentSession& session);
using SessionFactory = std::unique_ptr<AgentSession> (*)();

// Registration happens before the broker's tasks start; both replace an
// earlier entry of the same key. Unknown client types are ignored.
void RegisterSessionFactory(int clientType, SessionFactory factory);
void RegisterCallHandler(int clientType, CallHead call, CallHandler handler);
// Empties the registry (tests).
void ClearAgentRegistry();

// A new session of the client type, or null when none is registered.
std::unique_ptr<AgentSession> MakeAgentSession(int clientType);
// The handler of the call, or null.
CallHandler FindCallHandler(int clientType, CallHead call);

}  // namespace clibroker
