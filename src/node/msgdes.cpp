/*
 * Validates message descriptors, moves table entries between linked lists and orders message ids
 * by rgsLoc, then time, then id.
 */
#include "node/msgdes.h"

#include <cstring>

uint32_t MsgDesChkSum(const MsgDes* des) {
    unsigned char bytes[kMsgDesSumBytes];
    std::memcpy(bytes, des, sizeof bytes);
    uint32_t sum = 0;
    for (const unsigned char b : bytes) sum += b;
    return sum;
}

bool MsgDesValid(const MsgDes* des) {
    switch (des->Status) {
        // Status 0, 7 or 11 is refused before the sum is computed.
        case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: break;
        default: return false;
    }
    return des->ChkSum == MsgDesChkSum(des);
}

int MoveListNode(MsgDes* table, int i, LinkHead* from, LinkHead* to) {
    if (table == nullptr || from == nullptr || to == nullptr) return -1;
    if (DoubleLinkRemoveByIndex(table, from, i) != i) return -1;
    if (DoubleLinkAddToTail(table, to, i) == i) return 0;
    // Tries to return i to its old list, at the tail rather than its former place; the move still
    // reports failure.
    DoubleLinkAddToTail(table, from, i);
    return -1;
}

int MsgId_Cmp(const ZORMSG_ID* a, const ZORMSG_ID* b) {
    if (a->rgsLoc != b->rgsLoc) return a->rgsLoc < b->rgsLoc ? -1 : 1;
    if (a->time != b->time) return a->time < b->time ? -1 : 1;
    if (a->id != b->id) return a->id < b->id ? -1 : 1;
    return 0;
}
