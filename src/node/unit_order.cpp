#include "node/unit_order.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "node/lent_vector.h"
#include "node/list_runs.h"

namespace {

constexpr int kWordBits = 64;

constexpr std::size_t WordsFor(std::size_t bits) { return (bits + kWordBits - 1) / kWordBits; }

// Bits 0..n-1 of a word.
constexpr std::uint64_t LowBits(int n) { return n >= kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

constexpr int HighestBit(std::uint64_t word) { return kWordBits - 1 - std::countl_zero(word); }

// The free units of one list as bits, with a summary bit for each word that
// has any set: the free unit below a given one is found in a few words,
// however many units lie between them.
class FreeSet {
public:
    void Reset(int limit) {
        limit_ = limit;
        count_ = 0;
        bits_.assign(WordsFor(static_cast<std::size_t>(limit)), 0);
        summary_.assign(WordsFor(bits_.size()), 0);
        firstMark_ = 0;
    }
    int Limit() const { return limit_; }
    int Count() const { return count_; }
    bool Has(int i) const { return (bits_[Word(i)] >> Bit(i) & 1) != 0; }
    void Add(int i) {
        bits_[Word(i)] |= std::uint64_t{1} << Bit(i);
        summary_[Word(i) / kWordBits] |= std::uint64_t{1} << (Word(i) % kWordBits);
        firstMark_ = std::min(firstMark_, Word(i) / kWordBits);
        ++count_;
    }
    void Remove(int i) {
        std::uint64_t& word = bits_[Word(i)];
        word &= ~(std::uint64_t{1} << Bit(i));
        if (word == 0) summary_[Word(i) / kWordBits] &= ~(std::uint64_t{1} << (Word(i) % kWordBits));
        --count_;
    }
    // The highest free unit below i, or -1.
    int Below(int i) const {
        if (i <= 0) return -1;
        const std::size_t w = Word(i - 1);
        if (const std::uint64_t word = bits_[w] & LowBits(Bit(i - 1) + 1); word != 0)
            return static_cast<int>(w) * kWordBits + HighestBit(word);
        if (w == 0) return -1;
        // The highest word below w with a free unit, through the summary.
        std::size_t s = (w - 1) / kWordBits;
        std::uint64_t marks = summary_[s] & LowBits(static_cast<int>((w - 1) % kWordBits) + 1);
        // Words below the first mark are empty: a unit given back below every
        // free one stops there, not at the bottom.
        while (marks == 0) {
            if (s <= firstMark_) return -1;
            marks = summary_[--s];
        }
        const std::size_t found = s * kWordBits + static_cast<std::size_t>(HighestBit(marks));
        return static_cast<int>(found) * kWordBits + HighestBit(bits_[found]);
    }
    // The lowest free unit, or -1. Looked for from the first summary word
    // that may hold one: units are taken from the bottom, so the words below
    // it stay empty and the look does not grow with the units taken.
    int Lowest() {
        for (; firstMark_ < summary_.size(); ++firstMark_) {
            if (summary_[firstMark_] == 0) continue;
            const auto mark = static_cast<std::size_t>(std::countr_zero(summary_[firstMark_]));
            const std::size_t w = firstMark_ * kWordBits + mark;
            return static_cast<int>(w) * kWordBits + std::countr_zero(bits_[w]);
        }
        return -1;
    }
    // The free units in the order of their places.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (std::size_t w = 0; w < bits_.size(); ++w)
            for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1)
                visit(static_cast<int>(w) * kWordBits + std::countr_zero(word));
    }

private:
    static std::size_t Word(int i) { return static_cast<std::size_t>(i) / kWordBits; }
    static int Bit(int i) { return i % kWordBits; }
    int limit_ = 0;
    int count_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> summary_;
    std::size_t firstMark_ = 0;  // no summary word below it has a mark
};

// What the process knows of one free list, by the list's address.
struct Known {
    const DataFileUnitHead* heads = nullptr;  // the heads the set was built over; null: build it
    FreeSet free;
    // A list that could not be walked is not walked again until it changes.
    bool broken = false;
    std::int32_t brokenHead = kNoLink;
    std::int32_t brokenNum = 0;
};

std::mutex g_mutex;
std::unordered_map<const LinkHead*, Known> g_known;

// The free link is a head's first word (NullLinkInit's geometry).
std::int32_t& FreeNext(DataFileUnitHead* heads, int i) { return heads[i].Prev; }

// Links the set's units into the list in the order of their places.
void LinkInOrder(DataFileUnitHead* heads, LinkHead& freeList, const FreeSet& free) {
    std::int32_t last = kNoLink;
    free.ForEach([&](int u) {
        if (last == kNoLink) {
            freeList.Head = u;
        } else {
            FreeNext(heads, last) = u;
        }
        last = u;
    });
    if (last == kNoLink) {
        freeList.Head = kNoLink;
    } else {
        FreeNext(heads, last) = kNoLink;
    }
    freeList.Tail = last;
}

// The set of the list's free units, the list put in order when it was not;
// null when the list is not one of unit heads or cannot be walked.
FreeSet* Ordered(DataFileUnitHead* heads, LinkHead& freeList) {
    if (heads == nullptr || freeList.Ptr != 0 || freeList.Size != static_cast<std::int32_t>(sizeof(DataFileUnitHead)) ||
        freeList.Limit < 0 || freeList.Num < 0 || freeList.Num > freeList.Limit)
        return nullptr;
    Known& known = g_known[&freeList];
    // A list changed by other means (laid out anew, say) shows another count
    // or another first unit.
    if (known.heads == heads && known.free.Limit() == freeList.Limit && known.free.Count() == freeList.Num &&
        known.free.Lowest() == (freeList.Head == kNoLink ? -1 : freeList.Head))
        return &known.free;
    if (known.broken && known.brokenHead == freeList.Head && known.brokenNum == freeList.Num) return nullptr;
    known.heads = nullptr;
    known.broken = false;
    known.free.Reset(freeList.Limit);
    bool inOrder = true;
    std::int32_t previous = kNoLink;
    for (std::int32_t at = freeList.Head, seen = 0; at != kNoLink; at = FreeNext(heads, at), ++seen) {
        if (seen >= freeList.Num || at < 0 || at >= freeList.Limit || known.free.Has(at)) {
            known.free.Reset(0);
            known.broken = true;
            known.brokenHead = freeList.Head;
            known.brokenNum = freeList.Num;
            return nullptr;
        }
        known.free.Add(at);
        inOrder = inOrder && at > previous;
        previous = at;
    }
    if (known.free.Count() != freeList.Num) {
        known.free.Reset(0);
        known.broken = true;
        known.brokenHead = freeList.Head;
        known.brokenNum = freeList.Num;
        return nullptr;
    }
    if (!inOrder) LinkInOrder(heads, freeList, known.free);
    known.heads = heads;
    return &known.free;
}

}  // namespace

int TakeFileUnits(DataFileUnitHead* heads, LinkHead& freeList, int n, LinkHead& list) {
    std::lock_guard lock(g_mutex);
    FreeSet* free = Ordered(heads, freeList);
    const int first = TakeRun(heads, freeList, n, list);
    if (free != nullptr && first >= 0)
        for (int k = 0, u = first; k < n; ++k, u = heads[u].Next) free->Remove(u);
    return first;
}

bool GiveFileUnits(DataFileUnitHead* heads, LinkHead& freeList, std::span<const std::int32_t> units) {
    if (units.empty()) return true;
    std::lock_guard lock(g_mutex);
    FreeSet* free = Ordered(heads, freeList);
    if (free == nullptr) return GiveRun(heads, freeList, units);
    LentVector<std::int32_t> lent;
    std::vector<std::int32_t>& sorted = *lent;
    sorted.assign(units.begin(), units.end());
    std::sort(sorted.begin(), sorted.end());
    // A unit that cannot go back is left out, so that the list never holds
    // a unit twice or one outside the heads; the others still go back.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::erase_if(sorted, [&](std::int32_t u) { return u < 0 || u >= free->Limit() || free->Has(u); });
    const bool all = sorted.size() == units.size();
    // Each run of units side by side goes in after the free unit below it.
    for (std::size_t k = 0; k < sorted.size();) {
        std::size_t end = k + 1;
        while (end < sorted.size() && sorted[end] == sorted[end - 1] + 1) ++end;
        const std::int32_t first = sorted[k];
        const std::int32_t last = sorted[end - 1];
        const std::int32_t below = free->Below(first);
        const std::int32_t above = below < 0 ? freeList.Head : FreeNext(heads, below);
        for (std::int32_t u = first; u < last; ++u) FreeNext(heads, u) = u + 1;
        FreeNext(heads, last) = above;
        if (below < 0) {
            freeList.Head = first;
        } else {
            FreeNext(heads, below) = first;
        }
        if (above == kNoLink) freeList.Tail = last;
        for (std::int32_t u = first; u <= last; ++u) free->Add(u);
        k = end;
    }
    freeList.Num += static_cast<std::int32_t>(sorted.size());
    if (freeList.Num > freeList.Max) freeList.Max = freeList.Num;
    return all;
}
