// A message's records moved between a free list and the message's own list
// as one run: the links are walked once and the heads change once, instead
// of a removal and an insertion for every record.
//
// A free list is a single list through the first link word at Ptr (as
// NullLinkInit and SingleLinkAddToHead keep it); a message's list is a
// double list over the same array, "prev" at Ptr and "next" after it. No
// call locks: callers hold what guards the array.
#pragma once

#include <cstdint>
#include <span>

#include "public/lists.h"

// Takes the first n records of freeList and appends them, in that order, to
// the double list `list` over the same array. All or nothing: the index of
// the first record taken (kNoLink for n = 0), or kBadLinkArg with both lists
// as they were when the free list does not hold n records behind sound links
// (a count that lies, a link outside the array) or the heads do not describe
// the same array.
int TakeRun(void* base, LinkHead& freeList, int n, LinkHead& list);

// Puts records that are on no list any more at the head of freeList in one
// splice, keeping their order: the first given is the first handed out
// again. False, with nothing changed, for an index outside the array.
bool GiveRun(void* base, LinkHead& freeList, std::span<const int32_t> records);
