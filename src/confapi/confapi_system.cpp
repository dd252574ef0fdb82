// The one-record sections: System, SelfNode (inside the System record) and
// Pub_Sub.
#include <cstring>

#include "confapi/confapi.h"
#include "confapi/confapi_arrays.h"
#include "confapi/confapi_checks.h"
#include "confapi/confapi_convert.h"
#include "confapi/confapi_state.h"
#include "confapi/confapi_text.h"

namespace {

// The receive queue the kernel writes event messages to must keep them on
// disk.
constexpr char kEventQueue[] = "EVENT";

// 0 when there is an EVENT queue on disk or one was added for the events;
// kConfInvalid when the EVENT queue is kept in memory only.
ConfApiResult EnsureEventQueue() {
    std::int32_t at = FindRecord(RecvQueues(), [](const RecvQueueRecord& q) {
        return FieldView(q.QueRcvName) == kEventQueue;
    });
    if (at >= 0) return RecvQueues()[static_cast<std::size_t>(at)].QueSaveMode == 1 ? kConfOk : kConfInvalid;
    ConfRcvQ queue;
    zor_initrcvq(&queue, kEventQueue);
    queue.QueSaveMode = 1;
    // Without it the start command adds the queue itself.
    zor_addrcvq(&queue);
    return kConfOk;
}

}  // namespace

extern "C" {

ConfApiResult zor_getsys(ConfSys* sys) {
    if (!sys) return kConfFailed;
    System* current = CfgSystem();
    if (!ConfIsOpen() || !current) return kConfFailed;
    ConvertOut(*sys, *current);
    return kConfOk;
}

ConfApiResult zor_setsys(const ConfSys* sys) {
    if (!sys) return kConfFailed;
    System* current = CfgSystem();
    if (!ConfIsOpen() || !current) return kConfFailed;

    // Only what the text file holds is carried into the new record.
    System fresh{};
    std::memcpy(fresh.LocalNodeName, current->LocalNodeName, sizeof fresh.LocalNodeName);
    std::memcpy(fresh.LocalAliasName, current->LocalAliasName, sizeof fresh.LocalAliasName);
    std::memcpy(fresh.LocalPassword, current->LocalPassword, sizeof fresh.LocalPassword);
    if (!ConvertIn(fresh, *sys)) return kConfInvalid;
    const bool events = fresh.SystemEvent[0] != '\0';
    // Every keyword is checked before anything changes.
    if (events && ConfParseSystemEvent(fresh) != 0) return kConfInvalid;
    if (CheckFileForm(kSystemBody, &fresh) != 0) return kConfInvalid;
    if (events && EnsureEventQueue() != kConfOk) return kConfInvalid;

    *current = fresh;
    ConfSetModified();
    return kConfOk;
}

ConfApiResult zor_getselfnode(ConfSelfNode* self) {
    if (!self) return kConfFailed;
    System* current = CfgSystem();
    if (!ConfIsOpen() || !current) return kConfFailed;
    ConvertOut(*self, *current);
    return kConfOk;
}

ConfApiResult zor_setselfnode(const ConfSelfNode* self) {
    if (!self) return kConfFailed;
    System* current = CfgSystem();
    if (!ConfIsOpen() || !current) return kConfFailed;
    return ReplaceRecord(*current, [&](System& sys) {
        return ConvertIn(sys, *self) && IsNodePasswordText(FieldView(sys.LocalPassword)) &&
               CheckFileForm(kSelfNodeBody, &sys) == 0;
    });
}

ConfApiResult zor_getpubsub(ConfPubSub* pubsub) {
    if (!pubsub) return kConfFailed;
    if (!ConfIsOpen()) return kConfFailed;
    const Pub_Sub* current = CfgPubSub();
    if (!current) return kConfNotFound;
    *pubsub = *current;
    return kConfOk;
}

ConfApiResult zor_setpubsub(const ConfPubSub* pubsub) {
    if (!pubsub) return kConfFailed;
    if (!ConfIsOpen()) return kConfFailed;
    Pub_Sub* current = CfgPubSub();
    if (!current) return kConfNotFound;
    *current = *pubsub;
    ConfSetModified();
    return kConfOk;
}

}  // extern "C"
