// The kernel's stand-in (built as "zord" in the tests' own bin directory):
// sets the node's start events once attached and registered.
#include "node/env.h"
#include "node/log.h"
#include "node/names.h"
#include "platform/named_event.h"
#include "standin_program.h"

namespace {

bool SetStarted() {
    const char* key = Env().IpcKeyPath.c_str();
    for (const std::string& name : {StartEventName(key), StartOkEventName(key)}) {
        platform::NamedEvent event;
        if (platform::NamedEvent::Open(name, &event) == platform::IpcStatus::kOk) event.Set();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { return standin::Run(kPrgKernel, "ZOR_STANDIN_KERNEL", argc, argv, SetStarted); }
