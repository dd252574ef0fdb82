// The monitor's stand-in (built as "zormoni" in the tests' own bin
// directory): sets START0 once attached.
#include "node/env.h"
#include "node/log.h"
#include "node/names.h"
#include "platform/named_event.h"
#include "standin_program.h"

namespace {

bool SetStartOK() {
    platform::NamedEvent event;
    if (platform::NamedEvent::Open(MakeObjName(Env().IpcKeyPath.c_str(), "START", '0'), &event) !=
        platform::IpcStatus::kOk)
        return false;
    return event.Set() == platform::IpcStatus::kOk;
}

}  // namespace

int main(int argc, char** argv) { return standin::Run(kPrgMonitor, "ZOR_STANDIN_MONI", argc, argv, SetStartOK); }
