// The orders the rest of the system relies on: nodes, programs and queues
// sorted by key, send queues in destination order.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "config/config_checks.h"
#include "config/keshuser_schema.h"

namespace {

// In-place sort over whole records; the keys are unique, so any sort gives
// the one sorted order.
template <class R, class Less>
void SelectionSort(std::span<R> records, Less less) {
    std::sort(records.begin(), records.end(), less);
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

namespace {

// MoveSendQueueToDest for every destination in turn, without scanning the
// queues for each: the positions of the queues of each destination are kept
// in order, and a swap updates the two it touches.
class DestinationOrder {
public:
    explicit DestinationOrder(std::span<SendQueueRecord> queues) : queues_(queues) {
        for (std::size_t i = 0; i < queues.size(); ++i) positions_[std::string(Dest(i))].insert(i);
    }

    void Move(const char* destination, std::size_t k) {
        auto found = positions_.find(std::string_view(destination, strnlen(destination, kNodeNameSize)));
        if (found == positions_.end()) return;
        auto at = found->second.lower_bound(k);
        if (at == found->second.end() || *at == k) return;
        const std::size_t j = *at;
        std::set<std::size_t>& other = positions_[std::string(Dest(k))];
        other.erase(k);
        other.insert(j);
        found->second.erase(j);
        found->second.insert(k);
        std::swap(queues_[j], queues_[k]);
    }

private:
    std::string_view Dest(std::size_t i) const {
        const char* name = queues_[i].QueDestNode;
        return {name, strnlen(name, sizeof queues_[i].QueDestNode)};
    }

    std::span<SendQueueRecord> queues_;
    // Keys are copies: a swap moves the names with the records.
    std::map<std::string, std::set<std::size_t>, std::less<>> positions_;
};

}  // namespace

std::int32_t OrderSendQueues() {
    // Destinations are numbered: up-nodes, then down-nodes, then routes (by
    // their DestName text). The last route is never moved for.
    DestinationOrder order(SendQueues());
    std::size_t k = 0;
    for (const UpNodeRecord& node : UpNodes()) order.Move(node.UpName, k++);
    for (const DownNodeRecord& node : DownNodes()) order.Move(node.DownName, k++);
    auto routes = Routes();
    for (std::size_t r = 0; r + 1 < routes.size(); ++r) order.Move(routes[r].DestName, k++);
    return 0;
}
