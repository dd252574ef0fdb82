#include "node/bufchain.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "node/ipcwrap.h"
#include "node/log.h"

namespace {

constexpr int kErrNoUnits = 2;
constexpr int kErrBadArg = 3;
constexpr int kErrLock = 218;

bool GoodPool(const BufPool& pool) {
    return pool.units != nullptr && pool.freeHead != nullptr && pool.freeHead->Limit > 0;
}

std::string Lower(const char* name) {
    std::string text(name ? name : "");
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A private head over the pool for the chain's units (double list).
LinkHead ChainHead(const BufPool& pool, const BufChain& chain) {
    LinkHead head{};
    LinkHeadInit(&head, pool.freeHead->Limit, kDataUnitSize, kDataUnitLinkOffset);
    head.Head = chain.head;
    head.Tail = chain.tail;
    head.Num = chain.num;
    return head;
}

// What the units' Len words must satisfy.
enum class Lens {
    Any,      // 0..1024: units being released, whatever they hold
    Message,  // a whole message: first >= its heads, all but the last full
};

// One unit of a checked chain, as it was when checked.
struct Step {
    int32_t index;
    int32_t len;
};

// A chain named by another process is walked only after this says it is a
// chain: num units from head to tail, every index inside the pool, each unit
// visited once, Prev words pointing back, the tail ending the chain and every
// Len within bounds. It never loops and never reads outside the pool. The
// units and lengths are kept as checked, so a later change in shared memory
// cannot make a copy overrun.
bool CheckChain(const DataUnit* units, int capacity, const BufChain& chain, Lens lens,
                int headSize, std::vector<Step>& steps) {
    steps.clear();
    if (chain.num < 1 || chain.num > capacity) return false;
    if (chain.head < 0 || chain.head >= capacity || chain.tail < 0 || chain.tail >= capacity)
        return false;
    std::vector<bool> seen(static_cast<size_t>(capacity), false);
    int32_t prev = kNoLink;
    int32_t index = chain.head;
    for (int k = 0; k < chain.num; ++k) {
        if (index < 0 || index >= capacity || seen[static_cast<size_t>(index)]) return false;
        seen[static_cast<size_t>(index)] = true;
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
        steps.push_back({index, len});
        prev = index;
        index = next;
    }
    return true;
}

}  // namespace

bool CheckMessageChain(const DataUnit* units, int capacity, const BufChain& chain, int headSize,
                       std::vector<int>& order) {
    order.clear();
    std::vector<Step> steps;
    if (units == nullptr || !CheckChain(units, capacity, chain, Lens::Message, headSize, steps)) return false;
    for (const Step& step : steps) order.push_back(step.index);
    return true;
}

namespace {

// Marks the units on the pool's free list; false when the list leaves the pool
// or loops (then nothing can be trusted to be released onto it).
bool MarkFree(const DataUnit* units, const LinkHead& freeHead, std::vector<bool>& onFree) {
    const int capacity = freeHead.Limit;
    onFree.assign(static_cast<size_t>(capacity), false);
    int32_t index = freeHead.Head;
    for (int steps = 0; index != kNoLink; ++steps) {
        if (steps >= capacity || index < 0 || index >= capacity ||
            onFree[static_cast<size_t>(index)])
            return false;
        onFree[static_cast<size_t>(index)] = true;
        index = units[index].Prev;  // the free list's link word
    }
    return true;
}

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
            if (data) std::memcpy(to, data + (offset - headSize), static_cast<size_t>(n));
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
               const char* data, int length, BufChain& chain) {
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

    if (Zor_SemP(pool.semSet, pool.member) != 0) {
        ErrHere(kErrLock);
        WriteSysLog("Write Buffer SemP error, semid=%d", pool.semSet);
        return -1;
    }
    if (LinkHeadGetNum(pool.freeHead) < units) {
        Zor_SemV(pool.semSet, pool.member);
        ErrHere(kErrNoUnits);
        WriteSysLog("no free %s!", Lower(pool.name).c_str());
        return -1;
    }

    LinkHead head{};
    LinkHeadInit(&head, pool.freeHead->Limit, kDataUnitSize, kDataUnitLinkOffset);
    const int64_t total = static_cast<int64_t>(length) + headSize;
    for (int k = 0; k < units; ++k) {
        const int index = SingleLinkRemoveHead(pool.units, pool.freeHead);
        if (index < 0 || DoubleLinkAddToTail(pool.units, &head, index) < 0) {
            // The free list lied about its count: give back what was taken.
            if (index >= 0) SingleLinkAddToHead(pool.units, pool.freeHead, index);
            for (int taken; (taken = DoubleLinkRemoveTail(pool.units, &head)) >= 0;) {
                std::memset(pool.units[taken].data, 0, kUnitDataSize);
                pool.units[taken].Len = 0;
                SingleLinkAddToHead(pool.units, pool.freeHead, taken);
            }
            Zor_SemV(pool.semSet, pool.member);
            ErrHere(kErrNoUnits);
            WriteSysLog("no free %s!", Lower(pool.name).c_str());
            return -1;
        }
        DataUnit& unit = pool.units[index];
        const int64_t offset = static_cast<int64_t>(k) * kUnitDataSize;
        const int used = static_cast<int>(std::min<int64_t>(kUnitDataSize, total - offset));
        std::memset(unit.data, 0, sizeof unit.data);
        CopyOut(unit.data, offset, used, heads, headSize, data);
        unit.Len = used;
    }
    Zor_SemV(pool.semSet, pool.member);
    chain.head = head.Head;
    chain.tail = head.Tail;
    chain.num = head.Num;
    return 0;
}

int ReadChain(const BufPool& pool, ZORMSG_INFO* info, ZORPS_INFO* psinfo, std::span<char> data,
              int* length, const BufChain& chain) {
    if (!GoodPool(pool) || info == nullptr || length == nullptr) {
        ErrHere(kErrBadArg);
        WriteSysLog("ReadBuffer: bad argument, %s", pool.name);
        return -1;
    }
    const int headSize = psinfo ? kChainPsHeadSize : kChainHeadSize;
    std::vector<Step> steps;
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
    return ReleaseChain(pool, chain);
}

int ReleaseChain(const BufPool& pool, const BufChain& chain) {
    if (!GoodPool(pool)) {
        ErrHere(kErrBadArg);
        WriteSysLog("Release %s bad argument", pool.name);
        return -1;
    }
    if (chain.num == 0 && chain.head == kNoLink && chain.tail == kNoLink) return 0;
    if (Zor_SemP(pool.semSet, pool.member) != 0) {
        ErrHere(kErrLock);
        WriteSysLog("Release %s SemP error, semid=%d", pool.name, pool.semSet);
        return -1;
    }
    std::vector<Step> steps;
    std::vector<bool> onFree;
    bool good = CheckChain(pool.units, pool.freeHead->Limit, chain, Lens::Any, 0, steps) &&
                MarkFree(pool.units, *pool.freeHead, onFree);
    for (size_t k = 0; good && k < steps.size(); ++k)
        if (onFree[static_cast<size_t>(steps[k].index)]) good = false;  // released twice
    if (!good) {
        Zor_SemV(pool.semSet, pool.member);
        ErrHere(kErrBadArg);
        WriteSysLog("Release %s bad chain, head=%d tail=%d num=%d", pool.name, chain.head,
                    chain.tail, chain.num);
        return -1;
    }
    LinkHead head = ChainHead(pool, chain);
    for (int index; (index = DoubleLinkRemoveHead(pool.units, &head)) >= 0;) {
        DataUnit& unit = pool.units[index];
        std::memset(unit.data, 0, sizeof unit.data);
        unit.Len = 0;
        SingleLinkAddToHead(pool.units, pool.freeHead, index);
    }
    Zor_SemV(pool.semSet, pool.member);
    return 0;
}
