// Send queues and their first priority record.
#include "confapi/confapi.h"
#include "confapi/confapi_checks.h"
#include "confapi/confapi_convert.h"
#include "confapi/confapi_family.h"

namespace {

// A queue without priority records is sent as priority 4, 4 blocks.
constexpr PriorRecord kNoPrior{4, 4};
constexpr std::int32_t kMinPriorNo = 1;
constexpr std::int32_t kMaxPriorNo = 10;

std::int32_t FindQueue(std::string_view name) {
    return FindNamed(SendQueues(), &SendQueueRecord::QueSndName, name);
}

// A destination the queue can name exactly: a node or a route's DestName
// text (a route pattern that merely matches does not count).
bool IsExactDestination(std::string_view name) {
    return FindNamed(UpNodes(), &UpNodeRecord::UpName, name) >= 0 ||
           FindNamed(DownNodes(), &DownNodeRecord::DownName, name) >= 0 ||
           FindNamed(Routes(), &RouteRecord::DestName, name) >= 0;
}

bool BuildQueue(SendQueueRecord& record, const ConfSndQ& queue) {
    return ConvertIn(record, queue) && CheckConfSndQ(record) == 0 &&
           CheckFileForm(kSendQueueType, &record) == 0;
}

// The queue's priority records; empty when it has none (or its links lead
// outside the priority array).
std::span<PriorRecord> PriorsOf(const SendQueueRecord& queue) {
    auto priors = Priors();
    if (queue.PriorNum <= 0 || queue.PriorIndex < 0) return {};
    auto first = static_cast<std::size_t>(queue.PriorIndex);
    auto count = static_cast<std::size_t>(queue.PriorNum);
    if (first >= priors.size() || count > priors.size() - first) return {};
    return priors.subspan(first, count);
}

}  // namespace

extern "C" {

ConfApiResult zor_getsndq(ConfSndQ* queue) {
    return GetByKey(queue, &ConfSndQ::QueSndName, SendQueues, &SendQueueRecord::QueSndName);
}

ConfApiResult zor_addsndq(const ConfSndQ* queue) {
    if (!Usable(queue)) return kConfFailed;
    if (Full(Config().SendQueue.count, CfgSystem()->SendQueNum)) return kConfFull;
    if (!IsExactDestination(FieldView(queue->QueDestNode))) return kConfInvalid;
    if (FindQueue(FieldView(queue->QueSndName)) >= 0) return kConfExists;
    return AppendRecord<SendQueueRecord>(Config().SendQueue,
                                         [&](SendQueueRecord& r) { return BuildQueue(r, *queue); });
}

// Its priority records stay in the priority array, where nothing refers to
// them; the writer follows the queues' links, so they leave the next file.
ConfApiResult zor_delsndq(const char* name) {
    return DeleteByName(name, &NodeConfig::SendQueue, SendQueues, &SendQueueRecord::QueSndName);
}

// The queue keeps its priority records.
ConfApiResult zor_setsndq(const ConfSndQ* queue) {
    return SetByKey(queue, &ConfSndQ::QueSndName, SendQueues, &SendQueueRecord::QueSndName, BuildQueue);
}

ConfApiResult zor_getsndq_prior(const char* name, PriorRecord* prior) {
    if (!Usable(name) || !prior) return kConfFailed;
    std::int32_t at = FindQueue(ArgView(name, kQueueNameSize));
    if (at < 0) return kConfNotFound;
    std::span<PriorRecord> own = PriorsOf(At(SendQueues(), at));
    *prior = own.empty() ? kNoPrior : own.front();
    return kConfOk;
}

// Only a queue's first priority record is written; the others stay, and the
// new PriorNo must differ from theirs, as the reader requires.
ConfApiResult zor_setsndq_prior(const char* name, const PriorRecord* prior) {
    if (!Usable(name) || !prior) return kConfFailed;
    if (prior->PriorNo < kMinPriorNo || prior->PriorNo > kMaxPriorNo) return kConfInvalid;
    std::int32_t at = FindQueue(ArgView(name, kQueueNameSize));
    if (at < 0) return kConfNotFound;

    std::span<PriorRecord> own = PriorsOf(At(SendQueues(), at));
    if (!own.empty()) {
        for (const PriorRecord& other : own.subspan(1))
            if (other.PriorNo == prior->PriorNo) return kConfInvalid;
        own.front() = *prior;
        ConfSetModified();
        return kConfOk;
    }
    const std::int32_t index = Config().Prior.count;
    ConfApiResult added = AppendRecord<PriorRecord>(Config().Prior, [&](PriorRecord& r) {
        r = *prior;
        return true;
    });
    if (added != kConfOk) return added;
    SendQueueRecord& queue = At(SendQueues(), at);
    queue.PriorNum = 1;
    queue.PriorIndex = index;
    return kConfOk;
}

}  // extern "C"
