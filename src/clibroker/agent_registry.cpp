/*
 * Two process-wide maps tie a client type to its session factory and a (client type, call type,
 * call id) key to its handler. Nothing here locks them, so registration must be finished before
 * other threads look anything up.
 */
#include <map>
#include <tuple>

#include "clibroker/agent.h"

namespace clibroker {
namespace {

bool KnownType(int clientType) { return clientType == kClientJms || clientType == kClientThin; }

struct Registry {
    std::map<int, SessionFactory> factories;
    std::map<std::tuple<int, char, std::uint8_t>, CallHandler> handlers;
};

// Built on first use, so a registration made during static initialisation already finds it
// constructed.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterSessionFactory(int clientType, SessionFactory factory) {
    if (KnownType(clientType)) TheRegistry().factories[clientType] = factory;
}

void RegisterCallHandler(int clientType, CallHead call, CallHandler handler) {
    if (KnownType(clientType)) TheRegistry().handlers[{clientType, call.type, call.id}] = handler;
}

void ClearAgentRegistry() { TheRegistry() = Registry{}; }

std::unique_ptr<AgentSession> MakeAgentSession(int clientType) {
    const auto& factories = TheRegistry().factories;
    const auto it = factories.find(clientType);
    // A factory registered as null counts as none, so no call goes through a null pointer.
    return it == factories.end() || it->second == nullptr ? nullptr : it->second();
}

CallHandler FindCallHandler(int clientType, CallHead call) {
    const auto& handlers = TheRegistry().handlers;
    const auto it = handlers.find({clientType, call.type, call.id});
    return it == handlers.end() ? nullptr : it->second;
}

}  // namespace clibroker
