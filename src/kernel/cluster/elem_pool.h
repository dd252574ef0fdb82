// A fixed pool of equal records over a caller's array, and lists of its
// records kept inside other records. Every record begins with an ElemHead:
// its two link words, its own index and whether it is allocated. Nothing is
// allocated at run time; records are chained by index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/records/cluster_records.h"
#include "public/lists.h"

// The result of ElemPoolAlloc when the pool is empty.
inline constexpr int kPoolEmpty = -2;

struct ElemPool {
    std::byte* Base = nullptr;
    LinkHead Free{};
    std::int32_t Count = 0;
    std::int32_t Size = 0;
};

// Every record on the free list, unallocated. 0, or -1 on a bad argument.
int ElemPoolInit(ElemPool& pool, int elemSize, std::byte* base, int count);
// The free list's first record, marked allocated; kPoolEmpty when none.
int ElemPoolAlloc(ElemPool& pool);
// Returns an allocated record to the free list's tail; -1 when it was not
// allocated (or not of the pool).
int ElemPoolFree(ElemPool& pool, int index);
// The record's head; null for an index outside the pool.
ElemHead* ElemAt(const ElemPool& pool, int index);

template <class Record>
Record* ElemRecord(const ElemPool& pool, int index) {
    return reinterpret_cast<Record*>(ElemAt(pool, index));
}

// Lists of allocated records of one pool; a record is on one list at a time.
void ElemListInit(ElemList& list, int poolHandle, const ElemPool& pool);
int ElemListAppend(const ElemPool& pool, ElemList& list, int index);
int ElemListRemove(const ElemPool& pool, ElemList& list, int index);
// kNoLink at the end.
int ElemListFirst(const ElemList& list);
int ElemListNext(const ElemPool& pool, ElemList& list, int index);
inline int ElemListCount(const ElemList& list) { return list.Head.Num; }
// Takes n records from the pool onto the list: all, or none (-1).
int ElemListTake(ElemPool& pool, ElemList& list, int n);
// Frees every record of the list back to the pool.
void ElemListRelease(ElemPool& pool, ElemList& list);
