/*
 * Keeps single and double lists threaded through fixed-size records, using record indexes as links
 * and a LinkHead for the ends, the counters and the geometry. Calls check the head and index
 * first, then reach the link words through Links, which computes addresses with RecordAt and
 * copies words with memcpy. The add and remove calls finish their checks before their first write,
 * so a refused call leaves the list as it was. A head must be set up by LinkHeadInit for an empty
 * list, or by NullLinkInit for a single list holding every record. Results are an index, kNoLink
 * for nothing found, or kBadLinkArg.
 */
#include "public/lists.h"

#include <cstring>

namespace {

// Link words of a single list: {next}; of a double list: {prev, next}.
constexpr int kSingleLinkBytes = 4;
constexpr int kDoubleLinkBytes = 8;

// The head lives in shared memory that other processes write, so its geometry
// is checked before any address is computed from it: a link word must lie
// inside its record.
bool GoodGeometry(const LinkHead* head, int linkBytes) {
    // The sum is widened to 64 bits so that a huge Ptr cannot overflow. With Size 16 and Ptr 12, a
    // single link fits (12 + 4 = 16) but a double one does not (12 + 8 = 20). Limit 0 passes here,
    // and InRange then refuses every index.
    return head->Limit >= 0 && head->Size > 0 && head->Ptr >= 0 &&
           static_cast<int64_t>(head->Ptr) + linkBytes <= head->Size;
}

bool InRange(const LinkHead* head, int32_t index) {
    return index >= 0 && index < head->Limit;
}

// A link value read from a record or the head: an index or the end marker.
bool GoodLink(const LinkHead* head, int32_t link) {
    return link == kNoLink || InRange(head, link);
}

// The index is widened before the multiplication: 50000 records of 50000 bytes reach 2500000000,
// which is more than an int32_t holds.
std::byte* RecordAt(void* base, const LinkHead* head, int32_t index) {
    return static_cast<std::byte*>(base) + static_cast<ptrdiff_t>(index) * head->Size;
}

// Records may be packed at odd sizes, so link words are copied, not cast.
int32_t ReadWord(const std::byte* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteWord(std::byte* at, int32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// The link words of one array, addressed by record index.
class Links {
public:
    // Nothing is checked in this class. Callers must have passed the geometry check and must test
    // each index with InRange or GoodLink before using it here.
    Links(void* base, LinkHead* head) : base_(base), head_(head) {}

    // Single lists keep only "next", at the start of the link words; double
    // lists keep "prev" there and "next" after it.
    int32_t Next(int32_t i, bool dbl) const { return ReadWord(At(i) + (dbl ? 4 : 0)); }
    void SetNext(int32_t i, bool dbl, int32_t v) { WriteWord(At(i) + (dbl ? 4 : 0), v); }
    int32_t Prev(int32_t i) const { return ReadWord(At(i)); }
    void SetPrev(int32_t i, int32_t v) { WriteWord(At(i), v); }

private:
    std::byte* At(int32_t i) const { return RecordAt(base_, head_, i) + head_->Ptr; }

    void* base_;
    LinkHead* head_;
};

// Call once for each record linked in. Max follows Num upwards and is not lowered by removals.
void Added(LinkHead* head) {
    ++head->Num;
    if (head->Num > head->Max) head->Max = head->Num;
}

// Min starts at the full count after NullLinkInit, so on a free list it records the fewest records
// that were ever left. The double-list removals lower Num themselves and leave Min alone.
void RemovedSingle(LinkHead* head) {
    --head->Num;
    if (head->Num < head->Min) head->Min = head->Num;
}

// Common checks of the calls that take base, head and an index.
bool GoodCall(const void* base, const LinkHead* head, int linkBytes) {
    return base != nullptr && head != nullptr && GoodGeometry(head, linkBytes);
}

bool GoodIndexCall(const void* base, const LinkHead* head, int index, int linkBytes) {
    return GoodCall(base, head, linkBytes) && InRange(head, index);
}

// Walks the next words from Head; a corrupt link or a cycle ends the walk with
// kBadLinkArg instead of reading outside the array or looping for ever.
int Search(void* base, LinkHead* head, int keyOffset, const void* data, int length,
           bool dbl) {
    // The whole key must lie inside one record: with Size 20, offset 16 and length 4 pass, but
    // length 5 is refused.
    if (!GoodCall(base, head, dbl ? kDoubleLinkBytes : kSingleLinkBytes) || data == nullptr ||
        length <= 0 || keyOffset < 0 ||
        static_cast<int64_t>(keyOffset) + length > head->Size) {
        return kBadLinkArg;
    }
    Links links(base, head);
    int32_t at = head->Head;
    for (int32_t steps = 0; at != kNoLink; ++steps) {
        // A sound list has at most Limit records, so reaching step Limit with a link still to
        // follow means a cycle. With Limit 3 and links 0, 1, 0, steps 0 to 2 compare records and
        // step 3 gives kBadLinkArg.
        if (!InRange(head, at) || steps >= head->Limit) return kBadLinkArg;
        // Raw bytes are compared, so any filler after a short key must match too. The match
        // nearest the head wins.
        if (std::memcmp(RecordAt(base, head, at) + keyOffset, data, length) == 0) return at;
        at = links.Next(at, dbl);
    }
    return kNoLink;
}

}  // namespace

extern "C" {

// Starts an empty list without touching the records. The geometry is stored as given; the calls
// that use the records check it each time.
int LinkHeadInit(LinkHead* head, int capacity, int recordSize, int linkOffset) {
    if (head == nullptr) return kBadLinkArg;
    *head = LinkHead{kNoLink, kNoLink, 0, 0, 0, capacity, recordSize, linkOffset};
    return 0;
}

// Chains all records into one single list. With count 3 the links run 0, 1, 2, kNoLink, and Num,
// Max and Min are all 3; with count 0 the list is simply empty.
int NullLinkInit(void* base, LinkHead* head, int count, int recordSize, int linkOffset) {
    if (base == nullptr || head == nullptr || count < 0) return kBadLinkArg;
    // Built apart from the caller's head, so bad geometry is refused before anything is
    // overwritten.
    const LinkHead wanted{kNoLink, kNoLink, 0, 0, 0, count, recordSize, linkOffset};
    if (!GoodGeometry(&wanted, kSingleLinkBytes)) return kBadLinkArg;
    *head = wanted;
    // Clears the whole of every record, not just the link words, so existing data in the array is
    // lost.
    std::memset(base, 0, static_cast<size_t>(count) * static_cast<size_t>(recordSize));
    Links links(base, head);
    for (int32_t i = 0; i < count; ++i) links.SetNext(i, false, i + 1 < count ? i + 1 : kNoLink);
    head->Num = head->Max = head->Min = count;
    // Free lists are used from the head only, so Tail stays kNoLink.
    if (count > 0) head->Head = 0;
    return 0;
}

// The record must not be on the list already, which is not tested: adding the current head again
// would make it its own successor.
int SingleLinkAddToHead(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kSingleLinkBytes) || !GoodLink(head, head->Head))
        return kBadLinkArg;
    Links links(base, head);
    // On an empty list the new record is also the last one. A free list that ran empty gets a Tail
    // this way when a record comes back.
    if (head->Head == kNoLink) head->Tail = index;
    links.SetNext(index, false, head->Head);
    head->Head = index;
    Added(head);
    return index;
}

int SingleLinkAddToTail(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kSingleLinkBytes) || !GoodLink(head, head->Head))
        return kBadLinkArg;
    Links links(base, head);
    if (head->Head == kNoLink) {
        head->Head = index;
    } else {
        // A list without a tail (a free list) cannot be appended to.
        if (!InRange(head, head->Tail)) return kBadLinkArg;
        links.SetNext(head->Tail, false, index);
    }
    // The record may still carry a link from earlier use, so its next word is ended here;
    // otherwise a walk would run on past the tail.
    links.SetNext(index, false, kNoLink);
    head->Tail = index;
    Added(head);
    return index;
}

int SingleLinkRemoveHead(void* base, LinkHead* head) {
    if (!GoodCall(base, head, kSingleLinkBytes) || !GoodLink(head, head->Head))
        return kBadLinkArg;
    const int32_t taken = head->Head;
    if (taken == kNoLink) return kNoLink;
    Links links(base, head);
    const int32_t next = links.Next(taken, false);
    // The successor comes from shared memory, so it is checked before it becomes the new Head.
    if (!GoodLink(head, next)) return kBadLinkArg;
    head->Head = next;
    if (next == kNoLink) head->Tail = kNoLink;
    // The taken record keeps no link into the list it has left.
    links.SetNext(taken, false, kNoLink);
    RemovedSingle(head);
    return taken;
}

// A single list has no way back from a record, so the walk from Head finds the predecessor that
// must be relinked. It returns kNoLink when the end comes before the index.
int SingleLinkRemoveByIndex(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kSingleLinkBytes)) return kBadLinkArg;
    Links links(base, head);
    int32_t previous = kNoLink;
    int32_t at = head->Head;
    for (int32_t steps = 0; at != index; ++steps) {
        if (at == kNoLink) return kNoLink;
        if (!InRange(head, at) || steps >= head->Limit) return kBadLinkArg;
        previous = at;
        at = links.Next(at, false);
    }
    const int32_t next = links.Next(index, false);
    if (!GoodLink(head, next)) return kBadLinkArg;
    // No predecessor means that the index was the head itself and the loop never ran.
    if (previous == kNoLink) {
        head->Head = next;
    } else {
        links.SetNext(previous, false, next);
    }
    // Removing 2 from 4, 7, 2 links 7 to kNoLink and moves Tail back to 7. If the only record
    // goes, previous is kNoLink and Tail becomes that. A free list without a tail is unaffected,
    // since kNoLink never equals a valid index.
    if (head->Tail == index) head->Tail = previous;
    links.SetNext(index, false, kNoLink);
    RemovedSingle(head);
    return index;
}

int SingleLinkSearchByKeyData(void* base, LinkHead* head, int keyOffset, const void* data,
                              int length) {
    return Search(base, head, keyOffset, data, length, false);
}

// Returns the stored value without a range check; kNoLink means an empty list.
int SingleLinkGetHead(const LinkHead* head) {
    return head == nullptr ? kBadLinkArg : head->Head;
}

int SingleLinkGetTail(const LinkHead* head) {
    return head == nullptr ? kBadLinkArg : head->Tail;
}

// The same routines under the double-list names.
int DoubleLinkGetHead(const LinkHead* head) __attribute__((alias("SingleLinkGetHead")));
int DoubleLinkGetTail(const LinkHead* head) __attribute__((alias("SingleLinkGetTail")));

// Adding 5 before head 3 sets 5's prev to kNoLink and its next to 3, then 3's prev to 5, and
// finally Head to 5. As with the single list, the record must not be linked already.
int DoubleLinkAddToHead(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kDoubleLinkBytes) || !GoodLink(head, head->Head))
        return kBadLinkArg;
    Links links(base, head);
    links.SetPrev(index, kNoLink);
    links.SetNext(index, true, head->Head);
    if (head->Head == kNoLink) {
        head->Tail = index;
    } else {
        links.SetPrev(head->Head, index);
    }
    head->Head = index;
    Added(head);
    return index;
}

// Here a Tail of kNoLink is taken to mean an empty list, so the new record becomes Head as well.
int DoubleLinkAddToTail(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kDoubleLinkBytes) || !GoodLink(head, head->Tail))
        return kBadLinkArg;
    Links links(base, head);
    links.SetPrev(index, head->Tail);
    links.SetNext(index, true, kNoLink);
    if (head->Tail == kNoLink) {
        head->Head = index;
    } else {
        links.SetNext(head->Tail, true, index);
    }
    head->Tail = index;
    Added(head);
    return index;
}

int DoubleLinkRemoveHead(void* base, LinkHead* head) {
    if (!GoodCall(base, head, kDoubleLinkBytes) || !GoodLink(head, head->Head))
        return kBadLinkArg;
    const int32_t taken = head->Head;
    if (taken == kNoLink) return kNoLink;
    Links links(base, head);
    const int32_t next = links.Next(taken, true);
    if (!GoodLink(head, next)) return kBadLinkArg;
    head->Head = next;
    if (next == kNoLink) {
        head->Tail = kNoLink;
    } else {
        // The new head must not point back at the record just taken, because
        // DoubleLinkRemoveByIndex relies on its prev being kNoLink.
        links.SetPrev(next, kNoLink);
    }
    links.SetPrev(taken, kNoLink);
    links.SetNext(taken, true, kNoLink);
    --head->Num;
    return taken;
}

// The prev word gives the new tail directly, so no walk is needed.
int DoubleLinkRemoveTail(void* base, LinkHead* head) {
    if (!GoodCall(base, head, kDoubleLinkBytes) || !GoodLink(head, head->Tail))
        return kBadLinkArg;
    const int32_t taken = head->Tail;
    if (taken == kNoLink) return kNoLink;
    Links links(base, head);
    const int32_t previous = links.Prev(taken);
    if (!GoodLink(head, previous)) return kBadLinkArg;
    head->Tail = previous;
    if (previous == kNoLink) {
        head->Head = kNoLink;
    } else {
        links.SetNext(previous, true, kNoLink);
    }
    links.SetPrev(taken, kNoLink);
    links.SetNext(taken, true, kNoLink);
    --head->Num;
    return taken;
}

// Works from the record's own two links, without a walk. It returns kNoLink when the list is empty
// or the record is not linked into it.
int DoubleLinkRemoveByIndex(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kDoubleLinkBytes)) return kBadLinkArg;
    if (head->Head == kNoLink) return kNoLink;
    Links links(base, head);
    const int32_t previous = links.Prev(index);
    const int32_t next = links.Next(index, true);
    if (!GoodLink(head, previous) || !GoodLink(head, next)) return kBadLinkArg;
    // Unlinking a record that is not on this list would cut the list; the
    // neighbours (or the head's ends) must point back at it.
    const bool linkedBefore = previous == kNoLink ? head->Head == index
                                                  : links.Next(previous, true) == index;
    // Take a removed record 4, whose links are both kNoLink, while Head is 3. Head is not 4, so
    // the call stops; going on would set Head to kNoLink and lose the list.
    const bool linkedAfter = next == kNoLink ? head->Tail == index : links.Prev(next) == index;
    if (!linkedBefore || !linkedAfter) return kNoLink;
    if (previous == kNoLink) {
        head->Head = next;
    } else {
        links.SetNext(previous, true, next);
    }
    if (next == kNoLink) {
        head->Tail = previous;
    } else {
        links.SetPrev(next, previous);
    }
    // Ending both links also makes a second removal of the same record fail the neighbour test
    // above.
    links.SetPrev(index, kNoLink);
    links.SetNext(index, true, kNoLink);
    --head->Num;
    return index;
}

int DoubleLinkSearchByKeyData(void* base, LinkHead* head, int keyOffset, const void* data,
                              int length) {
    return Search(base, head, keyOffset, data, length, true);
}

// Gives the link as stored, kNoLink after the last record. It does not check that the index given
// is on the list or that the link is in range.
int DoubleLinkGetNextNode(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kDoubleLinkBytes)) return kBadLinkArg;
    return Links(base, head).Next(index, true);
}

int DoubleLinkGetPreNode(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, kDoubleLinkBytes)) return kBadLinkArg;
    return Links(base, head).Prev(index);
}

int LinkHeadGetNum(const LinkHead* head) {
    return head == nullptr ? kBadLinkArg : head->Num;
}

// Passing 0 link bytes drops the demand that a link word fits; Ptr need only lie within Size. A
// bad index or geometry gives null.
void* GetLinkNodePtr(void* base, LinkHead* head, int index) {
    if (!GoodIndexCall(base, head, index, 0)) return nullptr;
    return RecordAt(base, head, index) + head->Ptr;
}

void* GetLinkKeyPtr(void* base, LinkHead* head, int index, int keyOffset) {
    // Only the first byte of the key is sure to lie inside the record; the caller must keep the
    // key's length within Size.
    if (!GoodIndexCall(base, head, index, 0) || keyOffset < 0 || keyOffset >= head->Size)
        return nullptr;
    return RecordAt(base, head, index) + keyOffset;
}

}  // extern "C"
