// The record pool of the cluster checkers over the index-linked lists.
#include "kernel/cluster/elem_pool.h"

namespace {

// The link words are the first two words of every record.
constexpr int kLinkOffset = 0;

// Link calls and record access go through this test, so a negative result such as kNoLink is
// stopped before it becomes an address.
bool InPool(const ElemPool& pool, int index) {
    return pool.Base != nullptr && index >= 0 && index < pool.Count;
}

}  // namespace

ElemHead* ElemAt(const ElemPool& pool, int index) {
    if (!InPool(pool, index)) return nullptr;
    // The product is formed in std::size_t, so a large pool cannot overflow int; index 3 with Size
    // 48 gives byte 144.
    return reinterpret_cast<ElemHead*>(pool.Base + static_cast<std::size_t>(index) * pool.Size);
}

int ElemPoolInit(ElemPool& pool, int elemSize, std::byte* base, int count) {
    // A refused call leaves the pool untouched. A null base is accepted only with count 0, which
    // makes an empty pool.
    if (count < 0 || elemSize < static_cast<int>(sizeof(ElemHead)) || (base == nullptr && count > 0)) return -1;
    pool.Base = base;
    pool.Count = count;
    pool.Size = elemSize;
    LinkHeadInit(&pool.Free, count, elemSize, kLinkOffset);
    for (int i = 0; i < count; ++i) {
        ElemHead* e = ElemAt(pool, i);
        e->Index = i;
        e->Allocated = 0;
        // Adding at the tail in index order makes the first allocations return 0, 1, 2 and so on.
        DoubleLinkAddToTail(pool.Base, &pool.Free, i);
    }
    return 0;
}

int ElemPoolAlloc(ElemPool& pool) {
    const int index = pool.Base == nullptr ? kNoLink : DoubleLinkRemoveHead(pool.Base, &pool.Free);
    ElemHead* e = ElemAt(pool, index);
    if (e == nullptr) return kPoolEmpty;
    e->Allocated = 1;
    return index;
}

int ElemPoolFree(ElemPool& pool, int index) {
    ElemHead* e = ElemAt(pool, index);
    // The Allocated test keeps a record freed twice from being linked twice.
    if (e == nullptr || e->Allocated == 0) return -1;
    e->Allocated = 0;
    // The free list uses the same link words as an ElemList, so the record must already be off its
    // list.
    DoubleLinkAddToTail(pool.Base, &pool.Free, index);
    return 0;
}

void ElemListInit(ElemList& list, int poolHandle, const ElemPool& pool) {
    list.Pool = poolHandle;
    LinkHeadInit(&list.Head, pool.Count, pool.Size, kLinkOffset);
}

int ElemListAppend(const ElemPool& pool, ElemList& list, int index) {
    if (!InPool(pool, index)) return -1;
    return DoubleLinkAddToTail(pool.Base, &list.Head, index) < 0 ? -1 : 0;
}

int ElemListRemove(const ElemPool& pool, ElemList& list, int index) {
    if (!InPool(pool, index)) return -1;
    return DoubleLinkRemoveByIndex(pool.Base, &list.Head, index) < 0 ? -1 : 0;
}

int ElemListFirst(const ElemList& list) { return DoubleLinkGetHead(&list.Head); }

int ElemListNext(const ElemPool& pool, ElemList& list, int index) {
    if (!InPool(pool, index)) return kNoLink;
    const int next = DoubleLinkGetNextNode(pool.Base, &list.Head, index);
    return next < 0 ? kNoLink : next;
}

int ElemListTake(ElemPool& pool, ElemList& list, int n) {
    // Checking the free count first gives all or none: with 3 free, asking for 4 takes nothing.
    if (n < 0 || pool.Free.Num < n) return -1;
    for (int k = 0; k < n; ++k) ElemListAppend(pool, list, ElemPoolAlloc(pool));
    return 0;
}

void ElemListRelease(ElemPool& pool, ElemList& list) {
    // The head is read afresh each round because removing and freeing rewrite the links of i.
    for (int i = ElemListFirst(list); i >= 0; i = ElemListFirst(list)) {
        ElemListRemove(pool, list, i);
        ElemPoolFree(pool, i);
    }
}
