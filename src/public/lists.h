// Index-linked lists kept inside fixed record arrays.
//
// Shared tables are mapped at different addresses in every process, so
// records are chained by index, never by pointer. The head lives beside the
// array (usually in the same segment); the link words live inside each record
// at offset Ptr. No call locks: callers hold the semaphore member that guards
// the table.
#pragma once

#include <cstddef>
#include <cstdint>


struct LinkHead {
    int32_t Head;   // first record, kNoLink when empty
    int32_t Tail;   // last record, kNoLink when empty
    int32_t Num;    // records on the list
    int32_t Max;    // high-water mark of Num
    int32_t Min;    // low-water mark of Num (single-list removals only)
    int32_t Limit;  // capacity: valid indexes are 0 .. Limit-1
    int32_t Size;   // record size in bytes
    int32_t Ptr;    // offset of the link words inside a record
};
static_assert(sizeof(LinkHead) == 32);
static_assert(offsetof(LinkHead, Head) == 0 && offsetof(LinkHead, Tail) == 4 &&
              offsetof(LinkHead, Num) == 8 && offsetof(LinkHead, Max) == 12 &&
              offsetof(LinkHead, Min) == 16 && offsetof(LinkHead, Limit) == 20 &&
              offsetof(LinkHead, Size) == 24 && offsetof(LinkHead, Ptr) == 28);

inline constexpr int32_t kNoLink = -2;     // "no record" in links, Head and Tail
inline constexpr int32_t kBadLinkArg = -1; // result for a bad argument

extern "C" {

int LinkHeadInit(LinkHead* head, int capacity, int recordSize, int linkOffset);
int NullLinkInit(void* base, LinkHead* head, int count, int recordSize, int linkOffset);

int SingleLinkAddToHead(void* base, LinkHead* head, int index);
int SingleLinkAddToTail(void* base, LinkHead* head, int index);
int SingleLinkRemoveHead(void* base, LinkHead* head);
int SingleLinkRemoveByIndex(void* base, LinkHead* head, int index);
int SingleLinkSearchByKeyData(void* base, LinkHead* head, int keyOffset,
                                         const void* data, int length);
// One routine, exported under the single and the double name.
int SingleLinkGetHead(const LinkHead* head);
int SingleLinkGetTail(const LinkHead* head);
int DoubleLinkGetHead(const LinkHead* head);
int DoubleLinkGetTail(const LinkHead* head);

int DoubleLinkAddToHead(void* base, LinkHead* head, int index);
int DoubleLinkAddToTail(void* base, LinkHead* head, int index);
int DoubleLinkRemoveHead(void* base, LinkHead* head);
int DoubleLinkRemoveTail(void* base, LinkHead* head);
int DoubleLinkRemoveByIndex(void* base, LinkHead* head, int index);
int DoubleLinkSearchByKeyData(void* base, LinkHead* head, int keyOffset,
                                         const void* data, int length);
int DoubleLinkGetNextNode(void* base, LinkHead* head, int index);
int DoubleLinkGetPreNode(void* base, LinkHead* head, int index);

int LinkHeadGetNum(const LinkHead* head);
// Unchecked address arithmetic: base + index * Size + Ptr (or + keyOffset).
void* GetLinkNodePtr(void* base, LinkHead* head, int index);
void* GetLinkKeyPtr(void* base, LinkHead* head, int index, int keyOffset);

}  // extern "C"
