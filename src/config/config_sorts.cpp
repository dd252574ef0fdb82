// The orders the rest of the system relies on: nodes, programs and queues
// sorted by key, send queues in destination order.
#include <cstring>
#include <span>
#include <utility>

#include "config/config_checks.h"
#include "config/keshuser_schema.h"

namespace {

// In-place selection sort over whole records; the keys are unique, so the
// result is the sorted order.
template <class R, class Less>
void SelectionSort(std::span<R> records, Less less) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::size_t least = i;
        for (std::size_t j = i + 1; j < records.size(); ++j)
            if (less(records[j], records[least])) least = j;
        if (least != i) std::swap(records[i], records[least]);
    }
}

template <std::size_t N>
bool NameLess(const char (&a)[N], const char (&b)[N]) {
    return std::strncmp(a, b, N) < 0;
}

}  // namespace

std::int32_t SortUpNodes() {
    SelectionSort(UpNodes(), [](const UpNodeRecord& a, const UpNodeRecord& b) { return NameLess(a.UpName, b.UpName); });
    return 0;
}

std::int32_t SortDnNodes() {
    SelectionSort(DownNodes(),
                  [](const DownNodeRecord& a, const DownNodeRecord& b) { return NameLess(a.DownName, b.DownName); });
    return 0;
}

std::int32_t SortPrograms() {
    SelectionSort(Programs(), [](const ProgramRecord& a, const ProgramRecord& b) { return a.ProgramNo < b.ProgramNo; });
    return 0;
}

std::int32_t SortPubQueues() {
    SortQueuesByName(1);
    return 0;
}

std::int32_t SortSubQueues() {
    SortQueuesByName(2);
    return 0;
}

void SortQueuesByName(int which) {
    switch (which) {
    case 0:
        SelectionSort(RecvQueues(), [](const RecvQueueRecord& a, const RecvQueueRecord& b) {
            return NameLess(a.QueRcvName, b.QueRcvName);
        });
        break;
    case 1:
        SelectionSort(PubQueues(), [](const PubQueueRecord& a, const PubQueueRecord& b) {
            return NameLess(a.QuePubName, b.QuePubName);
        });
        break;
    case 2:
        SelectionSort(SubQueues(), [](const SubQueueRecord& a, const SubQueueRecord& b) {
            return NameLess(a.QueSubName, b.QueSubName);
        });
        break;
    default:
        break;
    }
}

void MoveSendQueueToDest(const char* destination, std::int32_t k) {
    auto queues = SendQueues();
    if (!destination || k < 0) return;
    for (std::size_t j = static_cast<std::size_t>(k); j < queues.size(); ++j) {
        if (std::strncmp(queues[j].QueDestNode, destination, sizeof queues[j].QueDestNode) != 0) continue;
        if (j != static_cast<std::size_t>(k)) std::swap(queues[j], queues[static_cast<std::size_t>(k)]);
        return;
    }
}

std::int32_t OrderSendQueues() {
    // Destinations are numbered: up-nodes, then down-nodes, then routes (by
    // their DestName text). The last route is never moved for.
    std::int32_t k = 0;
    for (const UpNodeRecord& node : UpNodes()) MoveSendQueueToDest(node.UpName, k++);
    for (const DownNodeRecord& node : DownNodes()) MoveSendQueueToDest(node.DownName, k++);
    auto routes = Routes();
    for (std::size_t r = 0; r + 1 < routes.size(); ++r) MoveSendQueueToDest(routes[r].DestName, k++);
    return 0;
}
