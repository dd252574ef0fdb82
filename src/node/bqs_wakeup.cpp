#include "node/bqs_wakeup.h"

#include "node/bqs_state.h"
#include "platform/object_names.h"

int RequestWakeup::Open(int handle) {
    const bqs::Process& p = bqs::State();
    if (handle < 0 || handle >= kBqsMaxQue || !p.Handles[handle].Open) return -1;
    // The event set is named over the queue's name, as T_QueOpen opens it.
    platform::NamedEvent event;
    if (platform::NamedEvent::OpenSetMember(p.Handles[handle].Name, kQueMtypeRequest, &event) !=
        platform::IpcStatus::kOk)
        return -1;
    watch_ = {};
    event_ = std::move(event);
    return platform::EventWatch::Start(event_, &watch_) == platform::IpcStatus::kOk ? 0 : -1;
}
