// Walking an index-linked list of a table that another process changes
// while it is read: the walk follows the links from the head, stops at an
// index outside the table or one it has seen, and so always ends.
#pragma once

#include <cstdint>
#include <vector>

#include "public/lists.h"

// Indexes of the list from head, each in 0..count-1, none twice. next(i)
// gives the link after record i.
template <class Next>
std::vector<int> WalkList(std::int32_t head, int count, Next next) {
    std::vector<int> out;
    if (count <= 0) return out;
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    for (std::int32_t i = head; i >= 0 && i < count && !seen[static_cast<std::size_t>(i)]; i = next(i)) {
        seen[static_cast<std::size_t>(i)] = true;
        out.push_back(i);
    }
    return out;
}

// The same over records that start with their Prev and Next words.
template <class Record>
std::vector<int> WalkRecords(const Record* records, int count, const LinkHead& list) {
    if (records == nullptr) return {};
    return WalkList(list.Head, count, [records](int i) { return records[i].Next; });
}
