#include "node/list_runs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Link words are copied, not cast: records may be packed at odd sizes.
struct LinkWords {
    std::byte* base;
    const LinkHead& geometry;

    std::byte* At(int32_t i) const { return base + static_cast<std::ptrdiff_t>(i) * geometry.Size + geometry.Ptr; }
    int32_t Read(int32_t i, int word) const {
        int32_t value;
        std::memcpy(&value, At(i) + 4 * word, sizeof value);
        return value;
    }
    void Write(int32_t i, int word, int32_t value) const { std::memcpy(At(i) + 4 * word, &value, sizeof value); }
};

constexpr int kFirstWord = 0;   // a single list's link; a double list's "prev"
constexpr int kSecondWord = 1;  // a double list's "next"

bool InRange(int32_t limit, int32_t i) { return i >= 0 && i < limit; }

// The head lives in shared memory: its geometry is checked before any
// address is computed from it.
bool GoodGeometry(const LinkHead& head, int linkBytes) {
    return head.Limit >= 0 && head.Size > 0 && head.Ptr >= 0 &&
           static_cast<int64_t>(head.Ptr) + linkBytes <= head.Size;
}

}  // namespace

int TakeRun(void* base, LinkHead& freeList, int n, LinkHead& list) {
    if (base == nullptr || n < 0 || !GoodGeometry(list, 8) || freeList.Size != list.Size ||
        freeList.Ptr != list.Ptr || freeList.Num < n || list.Num < 0)
        return kBadLinkArg;
    if (n == 0) return kNoLink;
    // An index must lie inside what both heads call the array.
    const int32_t limit = std::min(freeList.Limit, list.Limit);
    if (list.Head == kNoLink ? list.Tail != kNoLink : !InRange(limit, list.Tail)) return kBadLinkArg;
    const LinkWords links{static_cast<std::byte*>(base), list};
    // First the walk alone, so that a refusal changes nothing.
    int32_t at = freeList.Head;
    for (int k = 0; k < n; ++k) {
        if (!InRange(limit, at)) return kBadLinkArg;
        at = links.Read(at, kFirstWord);
    }
    if (at != kNoLink && !InRange(freeList.Limit, at)) return kBadLinkArg;
    const int32_t rest = at;

    const int32_t first = freeList.Head;
    int32_t prev = list.Tail;
    if (prev == kNoLink) {
        list.Head = first;
    } else {
        links.Write(prev, kSecondWord, first);
    }
    at = first;
    for (int k = 0; k < n; ++k) {
        const int32_t next = k + 1 < n ? links.Read(at, kFirstWord) : kNoLink;
        links.Write(at, kFirstWord, prev);
        links.Write(at, kSecondWord, next);
        prev = at;
        at = next;
    }
    list.Tail = prev;
    list.Num += n;
    if (list.Num > list.Max) list.Max = list.Num;

    freeList.Head = rest;
    if (rest == kNoLink) freeList.Tail = kNoLink;
    freeList.Num -= n;
    if (freeList.Num < freeList.Min) freeList.Min = freeList.Num;
    return first;
}

bool GiveRun(void* base, LinkHead& freeList, std::span<const int32_t> records) {
    if (records.empty()) return true;
    if (base == nullptr || !GoodGeometry(freeList, 4)) return false;
    for (const int32_t i : records)
        if (!InRange(freeList.Limit, i)) return false;
    const LinkWords links{static_cast<std::byte*>(base), freeList};
    for (std::size_t k = 0; k + 1 < records.size(); ++k) links.Write(records[k], kFirstWord, records[k + 1]);
    links.Write(records.back(), kFirstWord, freeList.Head);
    if (freeList.Head == kNoLink) freeList.Tail = records.back();
    freeList.Head = records.front();
    freeList.Num += static_cast<int32_t>(records.size());
    if (freeList.Num > freeList.Max) freeList.Max = freeList.Num;
    return true;
}
