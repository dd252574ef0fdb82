#include <span>

#include "clibroker/broker_command.h"
#include "clibroker/thin_agent.h"

int main(int argc, char** argv) {
    clibroker::RegisterThinAgent();
    return clibroker::CliBrokerMain(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
