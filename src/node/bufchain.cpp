#include "node/bufchain.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "node/err_codes.h"
#include "node/ipcwrap.h"
#include "node/list_runs.h"
#include "node/log.h"

namespace {

bool GoodPool(const BufPool& pool) {
    return pool.units != nullptr && pool.freeHead != nullptr && pool.freeHead->Limit > 0;
}

std::string Lower(const char* name) {
    std::string text(name ? name : "");
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What the units' Len words must satisfy.
enum class Lens {
    Any,      // 0..1024: units being released, whatever they hold
    Message,  // a whole message: first >= its heads, all but the last full
};

// A chain named by another process is walked only after this says it is a
// chain: num units from head to tail, every index inside the pool, Prev
// words pointing back, the tail ending the chain and every Len within
// bounds. visit(index, len) sees each unit as it was when checked, so a
// later change in shared memory cannot make a copy overrun. The walk never
// loops (a unit seen twice would need two different Prev words) and never
// reads outside the pool; it takes no memory, so a release costs the length
// of its chain whatever the pool's size. A released unit carries
// kUnitReleased in its Next word, so a chain released twice fails here.
template <class Visit>
bool WalkChain(const DataUnit* units, int capacity, const BufChain& chain, Lens lens, int headSize,
               Visit&& visit) {
    if (chain.num < 1 || chain.num > capacity) return false;
    if (chain.head < 0 || chain.head >= capacity || chain.tail < 0 || chain.tail >= capacity)
        return false;
    int32_t prev = kNoLink;
    int32_t index = chain.head;
    for (int k = 0; k < chain.num; ++k) {
        if (index < 0 || index >= capacity) return false;
        const DataUnit& unit = units[index];
        const int32_t len = unit.Len;
        const int32_t next = unit.Next;
        const bool last = k == chain.num - 1;
        if (unit.Prev != prev) return false;
        if (len < 0 || len > kUnitDataSize) return false;
        if (lens == Lens::Message) {
            if (k == 0 && len < headSize) return false;
            if (!last && len != kUnitDataSize) return false;
            if (last && len < 1) return false;
        }
        if (last && (index != chain.tail || next != kNoLink)) return false;
        visit(index, len);
        prev = index;
        index = next;
    }
    return true;
}

// One unit of a checked chain, as it was when checked.
struct Step {
    int32_t index;
    int32_t len;
};

bool CheckChain(const DataUnit* units, int capacity, const BufChain& chain, Lens lens,
                int headSize, std::vector<Step>& steps) {
    steps.clear();
    return WalkChain(units, capacity, chain, lens, headSize,
                     [&](int32_t index, int32_t len) { steps.push_back({index, len}); });
}

}  // namespace

bool CheckMessageChain(const DataUnit* units, int capacity, const BufChain& chain, int headSize,
                       std::vector<int>& order) {
    order.clear();
    const bool good = units != nullptr &&
                      WalkChain(units, capacity, chain, Lens::Message, headSize,
                                [&](int32_t index, int32_t) { order.push_back(index); });
    if (!good) order.clear();
    return good;
}

namespace {

// Copies `n` bytes at `offset` of the message as it lies in the chain: the
// heads, then the data (zeros when there is no data).
void CopyOut(char* to, int64_t offset, int n, const char* heads, int headSize, const char* data) {
    while (n > 0) {
        if (offset < headSize) {
            const int take = std::min<int64_t>(n, headSize - offset);
            std::memcpy(to, heads + offset, static_cast<size_t>(take));
            to += take;
            offset += take;
            n -= take;
        } else {
            if (data) {
                std::memcpy(to, data + (offset - headSize), static_cast<size_t>(n));
            } else {
                std::memset(to, 0, static_cast<size_t>(n));
            }
            return;
        }
    }
}

}  // namespace

int ChainUnits(int64_t length, bool withPsInfo) {
    if (length < 0) return -1;
    const int64_t total = length + (withPsInfo ? kChainPsHeadSize : kChainHeadSize);
    const int64_t units = (total + kUnitDataSize - 1) / kUnitDataSize;
    return units > INT32_MAX ? -1 : static_cast<int>(units);
}

int WriteChain(const BufPool& pool, const ZORMSG_INFO* info, const ZORPS_INFO* psinfo,
               const char* data, int length, BufChain& chain,
               const std::function<void(std::int32_t head)>& taken) {
    const int units = ChainUnits(length, psinfo != nullptr);
    if (!GoodPool(pool) || info == nullptr || units < 0) {
        ErrHere(kErrBadArg);
        WriteSysLog("Write Buffer bad argument, %s length=%d", pool.name, length);
        return -1;
    }
    const int headSize = psinfo ? kChainPsHeadSize : kChainHeadSize;
    char heads[kChainPsHeadSize];
    std::memcpy(heads, info, kZorMsgInfoSize);
    if (psinfo) std::memcpy(heads + kZorMsgInfoSize, psinfo, kZorPsInfoSize);

    BufChain run;
    if (const int took = TakeChain(pool, units, run, taken); took != 0) {
        if (took == -1) {
            ErrHere(kErrSemLock);
            WriteSysLog("Write Buffer SemP error, semid=%d", pool.semSet);
        } else {
            ErrHere(kErrNoResource);
            WriteSysLog("no free %s!", Lower(pool.name).c_str());
        }
        return -1;
    }

    // The units are this chain's alone now: they are filled outside the lock.
    const int64_t total = static_cast<int64_t>(length) + headSize;
    const int32_t limit = pool.freeHead->Limit;
    int32_t index = run.head;
    for (int k = 0; k < units && index >= 0 && index < limit; ++k, index = pool.units[index].Next) {
        DataUnit& unit = pool.units[index];
        const int64_t offset = static_cast<int64_t>(k) * kUnitDataSize;
        const int used = static_cast<int>(std::min<int64_t>(kUnitDataSize, total - offset));
        CopyOut(unit.data, offset, used, heads, headSize, data);
        std::memset(unit.data + used, 0, sizeof unit.data - static_cast<size_t>(used));
        unit.Len = used;
    }
    chain = run;
    return 0;
}

int TakeChain(const BufPool& pool, int n, BufChain& chain, const std::function<void(std::int32_t head)>& taken) {
    if (!GoodPool(pool) || n < 1) return -2;
    if (Zor_SemP(pool.semSet, pool.member) != 0) return -1;
    // The run is taken whole or not at all: a pool short of units, or whose
    // free list lies about its count, keeps every unit it had.
    LinkHead head{};
    LinkHeadInit(&head, pool.freeHead->Limit, kDataUnitSize, kDataUnitLinkOffset);
    const int first = LinkHeadGetNum(pool.freeHead) < n ? kBadLinkArg : TakeRun(pool.units, *pool.freeHead, n, head);
    // Recorded before the member goes, so that the window in which a kill
    // leaves the run off the free list with nobody's record of whose it is
    // shrinks to the instructions between the take and this store.
    if (first >= 0 && taken) taken(head.Head);
    Zor_SemV(pool.semSet, pool.member);
    if (first < 0) return -2;
    chain = {head.Head, head.Tail, head.Num};
    return 0;
}

int ReadChain(const BufPool& pool, ZORMSG_INFO* info, ZORPS_INFO* psinfo, std::span<char> data,
              int* length, const BufChain& chain) {
    if (CopyChain(pool, info, psinfo, data, length, chain) != 0) return -1;
    return ReleaseChain(pool, chain);
}

int CopyChain(const BufPool& pool, ZORMSG_INFO* info, ZORPS_INFO* psinfo, std::span<char> data,
              int* length, const BufChain& chain) {
    if (!GoodPool(pool) || info == nullptr || length == nullptr) {
        ErrHere(kErrBadArg);
        WriteSysLog("ReadBuffer: bad argument, %s", pool.name);
        return -1;
    }
    const int headSize = psinfo ? kChainPsHeadSize : kChainHeadSize;
    // Kept by the thread: a read takes no memory once it has grown.
    thread_local std::vector<Step> steps;
    if (!CheckChain(pool.units, pool.freeHead->Limit, chain, Lens::Message, headSize, steps)) {
        ErrHere(kErrBadArg);
        WriteSysLog("ReadBuffer: bad %s chain, head=%d tail=%d num=%d", pool.name, chain.head,
                    chain.tail, chain.num);
        return -1;
    }
    int64_t dataLen = -headSize;
    for (const Step& step : steps) dataLen += step.len;
    if (dataLen > static_cast<int64_t>(data.size())) {
        ErrHere(kErrBadArg);
        WriteSysLog("ReadBuffer: message of %lld bytes exceeds the buffer of %zu",
                    static_cast<long long>(dataLen), data.size());
        return -1;
    }

    const DataUnit& first = pool.units[chain.head];
    std::memcpy(info, first.data, kZorMsgInfoSize);
    if (psinfo) std::memcpy(psinfo, first.data + kZorMsgInfoSize, kZorPsInfoSize);
    char* out = data.data();
    for (size_t k = 0; k < steps.size(); ++k) {
        const int from = k == 0 ? headSize : 0;
        const int n = steps[k].len - from;
        if (n <= 0) continue;
        std::memcpy(out, pool.units[steps[k].index].data + from, static_cast<size_t>(n));
        out += n;
    }
    *length = static_cast<int>(dataLen);
    return 0;
}

int ReleaseChain(const BufPool& pool, const BufChain& chain) {
    if (!GoodPool(pool)) {
        ErrHere(kErrBadArg);
        WriteSysLog("Release %s bad argument", pool.name);
        return -1;
    }
    if (chain.num == 0 && chain.head == kNoLink && chain.tail == kNoLink) return 0;
    if (Zor_SemP(pool.semSet, pool.member) != 0) {
        ErrHere(kErrSemLock);
        WriteSysLog("Release %s SemP error, semid=%d", pool.name, pool.semSet);
        return -1;
    }
    // Kept by the thread: a release takes no memory once it has grown.
    thread_local std::vector<int32_t> order;
    order.clear();
    const bool good = WalkChain(pool.units, pool.freeHead->Limit, chain, Lens::Any, 0,
                                [](int32_t index, int32_t) { order.push_back(index); });
    if (!good) {
        Zor_SemV(pool.semSet, pool.member);
        ErrHere(kErrBadArg);
        WriteSysLog("Release %s bad chain, head=%d tail=%d num=%d", pool.name, chain.head,
                    chain.tail, chain.num);
        return -1;
    }
    // The whole chain goes back in one splice, in its own order.
    for (const int32_t index : order) {
        DataUnit& unit = pool.units[index];
        std::memset(unit.data, 0, sizeof unit.data);
        unit.Len = 0;
        unit.Next = kUnitReleased;
    }
    GiveRun(pool.units, *pool.freeHead, order);
    Zor_SemV(pool.semSet, pool.member);
    return 0;
}

int InitBufPool(DataUnit* units, LinkHead* freeHead, int count) {
    if (NullLinkInit(units, freeHead, count, kDataUnitSize, kDataUnitLinkOffset) != 0) return -1;
    for (int k = 0; k < count; ++k) units[k].Next = kUnitReleased;
    return 0;
}
