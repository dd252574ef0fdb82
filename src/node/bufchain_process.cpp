// The buffer-chain calls over the pools of the process's attached node.
#include "node/bufchain.h"
#include "node/segments.h"

// Builds a BufPool from the attached node's segment pointers, and the other calls here run the
// chain functions over such a pool. WriteBuffer leaves a new chain's head, tail and count in an
// APP_QUE, and ReadBuffer takes them from there and gives the units back after the copy. A pool
// number other than 0 or 1 gets null pointers, which the chain functions refuse.
BufPool ProcessBufPool(int pool) {
    const ProcessView& view = View();
    BufPool result;
    result.semSet = view.SemSet;
    if (pool == kSndBufPool) {
        result.units = view.Api.SndBuf;
        result.freeHead = view.Api.FreeSndBuf;
        result.member = kSemSndBuf;
        result.name = "SndBuf";
    } else if (pool == kRcvBufPool) {
        result.units = view.Api.RcvBuf;
        result.freeHead = view.Api.FreeRcvBuf;
        result.member = kSemRcvBuf;
        result.name = "RcvBuf";
    }
    return result;
}

int WriteBuffer(int pool, const ZORMSG_INFO* info, const ZORPS_INFO* psinfo, const char* data,
                int length, APP_QUE* que) {
    if (que == nullptr) return -1;
    BufChain chain;
    if (WriteChain(ProcessBufPool(pool), info, psinfo, data, length, chain) != 0) return -1;
    // Reached only after success, so a failed write leaves the chain words of que as they were.
    que->bufHead = chain.head;
    que->bufTail = chain.tail;
    que->bufNum = chain.num;
    return 0;
}

int ReadBuffer(int pool, ZORMSG_INFO* info, ZORPS_INFO* psinfo, std::span<char> data,
               int* length, const APP_QUE* que) {
    if (que == nullptr || que->bufHead < 0) return -1;
    return ReadChain(ProcessBufPool(pool), info, psinfo, data, length,
                     BufChain{que->bufHead, que->bufTail, que->bufNum});
}

int ReleaseBuffer(DataUnit* units, LinkHead* chain, LinkHead* freeHead) {
    if (chain == nullptr) return -1;
    if (chain->Num == 0 && chain->Head == kNoLink) return 0;  // nothing to give back
    if (units == nullptr || freeHead == nullptr) return -1;
    const bool sndBuf = units == View().Api.SndBuf;
    BufPool pool;
    pool.units = units;
    pool.freeHead = freeHead;
    pool.semSet = View().SemSet;
    pool.member = sndBuf ? kSemSndBuf : kSemRcvBuf;
    pool.name = sndBuf ? "SndBuf" : "RcvBuf";
    if (ReleaseChain(pool, BufChain{chain->Head, chain->Tail, chain->Num}) != 0) return -1;
    // Emptied only once the units are back: a second call then returns 0 above instead of failing
    // on units marked released.
    chain->Head = kNoLink;
    chain->Tail = kNoLink;
    chain->Num = 0;
    return 0;
}
