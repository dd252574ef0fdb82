// The kernel's stand-in (built as "zord" in the tests' own bin directory):
// sets the node's start events once attached and registered, and announces
// the client broker up when the node has one (ZOR_STANDIN_CLIBROKER=absent:
// a client broker that never comes up).
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/names.h"
#include "node/segments.h"
#include "platform/named_event.h"
#include "standin_program.h"

namespace {

bool SetStarted() {
    // The client broker it would start comes up, unless asked to be absent.
    if (View().Krnl.Ctrl->Sys.ClientFlag == 1 && standin::Mode("ZOR_STANDIN_CLIBROKER") != "absent")
        AnnounceProgramUp(kUpTagCliBroker);
    const char* key = Env().IpcKeyPath.c_str();
    for (const std::string& name : {StartEventName(key), StartOkEventName(key)}) {
        platform::NamedEvent event;
        if (platform::NamedEvent::Open(name, &event) == platform::IpcStatus::kOk) event.Set();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) { return standin::Run(kPrgKernel, "ZOR_STANDIN_KERNEL", argc, argv, SetStarted); }
