// zorclibroker with the stand-in agent of the framing tests registered, for
// end-to-end tests of the tasks on a node started by the build's zor.
#include <span>

#include "clibroker/broker_command.h"
#include "test_agent.h"

int main(int argc, char** argv) {
    frametest::RegisterTestAgent();
    return clibroker::CliBrokerMain(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
