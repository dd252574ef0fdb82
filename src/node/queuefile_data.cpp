// Units of a queue's data file and the unit heads that mirror them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "node/err_codes.h"
#include "node/lent_vector.h"
#include "node/list_runs.h"
#include "node/log.h"
#include "node/queuefile.h"
#include "node/unit_order.h"

namespace {

constexpr int kFileMsgType = 6;  // udtype of a file message

int64_t UnitOffset(int i, int k = 0) { return static_cast<int64_t>(i) * kDataUnitSize + k; }

DataUnit EmptyUnit() {
    DataUnit unit;
    std::memset(&unit, 0, sizeof unit);
    unit.Prev = -1;
    unit.Next = -1;
    return unit;
}

constexpr char kZeros[kUnitDataSize] = {};

// Units bound for the data file, written straight from where their bytes
// lie. Units that lie side by side in the file go in one vectored write, and
// pieces that lie side by side in memory as well are one piece of it: a run
// of whole units of a pool goes out as it is. No byte is copied on the way.
class UnitWrites {
public:
    // At most this many pieces make a unit.
    static constexpr size_t kMostUnitPieces = 4;

    explicit UnitWrites(int fd) : fd_(fd) {}
    UnitWrites(const UnitWrites&) = delete;
    UnitWrites& operator=(const UnitWrites&) = delete;

    // pieces: the unit's 1036 bytes as the file keeps them, its 1024 data
    // bytes and then its Prev, Next and Len. False when a write failed
    // (errno tells why).
    bool Add(int unit, std::span<const iovec> pieces) {
        if (count_ > 0 && (unit != next_ || count_ + pieces.size() > pieces_.size()) && !Flush()) return false;
        if (count_ == 0) first_ = unit;
        for (const iovec& piece : pieces) {
            iovec* last = count_ > 0 ? &pieces_[count_ - 1] : nullptr;
            if (last != nullptr && static_cast<char*>(last->iov_base) + last->iov_len == piece.iov_base) {
                last->iov_len += piece.iov_len;
            } else {
                pieces_[count_++] = piece;
            }
        }
        next_ = unit + 1;
        return true;
    }

    bool Flush() {
        if (count_ == 0) return true;
        const size_t count = count_;
        count_ = 0;
        return WriteVectorAt(fd_, std::span(pieces_).first(count), UnitOffset(first_)) == 0;
    }

private:
    int fd_;
    int first_ = 0;
    int next_ = 0;
    size_t count_ = 0;
    std::array<iovec, 1024> pieces_{};  // IOV_MAX
};

template <class Record>
iovec PieceOf(const Record& record) {
    return iovec{const_cast<Record*>(&record), sizeof record};
}

// Takes n heads off the queue's free heads in one run and appends them to
// the descriptor's unit list: the first, or -1 (logged; nothing taken).
// Every head is taken before the first unit is written, so that each unit
// goes to the file with its final links.
int TakeHeads(MsgDes* des, int n, LinkHead* freeHeads, DataFileUnitHead* heads, const char* who) {
    const int first = TakeFileUnits(heads, *freeHeads, n, des->UnitsLinkHandle);
    if (first < 0) {
        ErrHere(kErrNoResource);
        WriteSysLog("%s: no free unit head!", who);
    }
    return first;
}

int WriteFailed(const char* who) {
    ErrHere(WriteFailCode(errno));
    WriteSysLog("%s: fwrite error!", who);
    return -1;
}

// The n units of a chain in order; false when the chain does not hold n
// units inside its array, visits one twice, or has a Len outside 0..1024.
bool ChainUnitsOf(const LinkHead& chain, const DataUnit* units, int n, std::vector<int>& order) {
    order.clear();
    if (n < 1 || chain.Limit < 1 || n > chain.Limit) return false;
    // Marks of the units met, kept by the thread and cleared again after the
    // walk: the cost follows the message, not the pool's size.
    thread_local std::vector<bool> seen;
    if (seen.size() < static_cast<size_t>(chain.Limit)) seen.resize(static_cast<size_t>(chain.Limit), false);
    bool whole = true;
    int32_t index = chain.Head;
    for (int k = 0; k < n; ++k) {
        whole = index >= 0 && index < chain.Limit && !seen[static_cast<size_t>(index)] && units[index].Len >= 0 &&
                units[index].Len <= kUnitDataSize;
        if (!whole) break;
        seen[static_cast<size_t>(index)] = true;
        order.push_back(index);
        index = units[index].Next;
    }
    for (const int unit : order) seen[static_cast<size_t>(unit)] = false;
    return whole;
}

// Writes count (1..kMostReset) empty units from unit first on. 0 or -1.
constexpr int kMostReset = 8;
int ResetUnits(int fd, int first, int count) {
    if (fd < 0 || first < 0) {
        ErrHere(kErrFileSeek);
        WriteSysLog("ResetDataFile: fseek error");
        return -1;
    }
    static const auto empties = [] {
        std::array<DataUnit, kMostReset> all;
        all.fill(EmptyUnit());
        return all;
    }();
    if (WriteAt(fd, empties.data(), sizeof(DataUnit) * static_cast<size_t>(count), UnitOffset(first)) != 0) {
        ErrHere(WriteFailCode(errno));
        WriteSysLog("ResetDataFile: fwrite error");
        return -1;
    }
    return 0;
}

}  // namespace

int GetDataFromFile(int fd, void* buffer, int n, int i, int k) {
    if (fd < 0 || buffer == nullptr || n < 0 || i < 0 || k < 0) {
        ErrHere(kErrFileSeek);
        WriteSysLog("GetDataFromFile: fseek error");
        return -1;
    }
    if (ReadAt(fd, buffer, static_cast<size_t>(n), UnitOffset(i, k)) != 0) {
        ErrHere(kErrFileRead);
        WriteSysLog("GetDataFromFile: fread error");
        return -1;
    }
    return 0;
}

int WriteDataToFile(int fd, const void* data, int n, int i, int k) {
    if (n == 0) return 0;
    if (fd < 0 || data == nullptr || n < 0 || i < 0 || k < 0) {
        ErrHere(kErrFileSeek);
        WriteSysLog("WriteDataToFile: fseek error");
        return -1;
    }
    if (WriteAt(fd, data, static_cast<size_t>(n), UnitOffset(i, k)) != 0) {
        ErrHere(WriteFailCode(errno));
        WriteSysLog("WriteDataToFile: fwrite error");
        return -1;
    }
    return 0;
}

bool ReadUnitsAt(int fd, std::span<const int> order, std::span<const DataFileUnitHead> heads,
                 std::span<DataUnit> out) {
    if (out.size() < order.size()) return false;
    return ReadUnitsInto(fd, order, heads, [out](std::size_t k) -> DataUnit& { return out[k]; });
}

bool ReadUnitsInto(int fd, std::span<const int> order, std::span<const DataFileUnitHead> heads,
                   const UnitTarget& into) {
    const auto count = static_cast<int>(heads.size());
    // A chain's units are read in order of their places in the file, so that
    // those side by side there go in one read however the chain runs: a
    // slice of the chain at a time, put in order by unit.
    constexpr size_t kSlice = 256;
    std::array<std::pair<int, size_t>, kSlice> byUnit{};  // unit, its place in order
    std::array<iovec, kSlice> vectors{};
    for (size_t from = 0; from < order.size(); from += kSlice) {
        const size_t n = std::min(kSlice, order.size() - from);
        for (size_t k = 0; k < n; ++k) {
            const int unit = order[from + k];
            if (unit < 0 || unit >= count) return false;
            size_t j = k;
            for (; j > 0 && byUnit[j - 1].first > unit; --j) byUnit[j] = byUnit[j - 1];
            byUnit[j] = {unit, from + k};
        }
        for (size_t k = 0, run; k < n; k += run) {
            const int first = byUnit[k].first;
            for (run = 0; k + run < n && byUnit[k + run].first == first + static_cast<int>(run); ++run)
                vectors[run] = iovec{&into(byUnit[k + run].second), sizeof(DataUnit)};
            if (ReadVectorAt(fd, std::span(vectors).first(run), UnitOffset(first)) != 0) return false;
        }
        for (size_t k = 0; k < n; ++k) {
            const size_t unit = static_cast<size_t>(order[from + k]);
            into(from + k).Len = std::clamp(heads[unit].Len, 0, kUnitDataSize);
        }
    }
    return true;
}

int ResetDataFile(int fd, int i) { return ResetUnits(fd, i, 1); }

// A chain's unit goes to the file as it lies: its link words are a head.
static_assert(offsetof(DataUnit, Prev) + sizeof(DataFileUnitHead) == sizeof(DataUnit) &&
              offsetof(DataUnit, Next) - offsetof(DataUnit, Prev) == offsetof(DataFileUnitHead, Next) &&
              offsetof(DataUnit, Len) - offsetof(DataUnit, Prev) == offsetof(DataFileUnitHead, Len));

int MoveUnitsToFile(int fd, MsgDes* des, std::span<const int> order, LinkHead* freeHeads, DataFileUnitHead* heads,
                    DataUnit* units) {
    const int n = static_cast<int>(order.size());
    if (des == nullptr || freeHeads == nullptr || heads == nullptr || units == nullptr || n < 1) return -1;
    if (LinkHeadGetNum(freeHeads) < n) {
        ErrHere(kErrNoResource);
        WriteSysLog("MoveDataToFile: %d units wanted, %d free", n, LinkHeadGetNum(freeHeads));
        return -1;
    }
    int32_t head = TakeHeads(des, n, freeHeads, heads, "MoveDataToFile");
    if (head < 0) return -1;
    // The units may be the start of a longer chain: its ends are kept.
    const int32_t firstPrev = units[order.front()].Prev;
    const int32_t lastNext = units[order.back()].Next;
    // A unit of the chain has the layout of a unit of the file: it takes the
    // file's links while it is written, so that it goes out whole from where
    // it lies, and its chain's links are put back after.
    UnitWrites writes(fd);
    bool written = true;
    for (int k = 0; k < n && written; ++k) {
        DataUnit& unit = units[order[static_cast<size_t>(k)]];
        DataFileUnitHead& h = heads[head];
        h.Len = std::clamp(unit.Len, 0, kUnitDataSize);
        unit.Prev = h.Prev;
        unit.Next = h.Next;
        unit.Len = h.Len;
        const iovec whole = PieceOf(unit);
        written = writes.Add(head, std::span(&whole, 1));
        head = h.Next;
    }
    written = written && writes.Flush();
    for (int k = 0; k < n; ++k) {
        DataUnit& unit = units[order[static_cast<size_t>(k)]];
        unit.Prev = k > 0 ? order[static_cast<size_t>(k) - 1] : firstPrev;
        unit.Next = k + 1 < n ? order[static_cast<size_t>(k) + 1] : lastNext;
    }
    return written ? 0 : WriteFailed("MoveDataToFile");
}

int MoveDataToFile(int fd, MsgDes* des, int n, LinkHead* freeHeads, DataFileUnitHead* heads,
                   LinkHead* chain, DataUnit* units) {
    if (des == nullptr || freeHeads == nullptr || heads == nullptr || chain == nullptr ||
        units == nullptr)
        return -1;
    LentVector<int> lent;
    std::vector<int>& order = *lent;
    if (!ChainUnitsOf(*chain, units, n, order)) {
        ErrHere(3);
        WriteSysLog("MoveDataToFile: bad chain, head=%d num=%d, units=%d", chain->Head, chain->Num, n);
        return -1;
    }
    return MoveUnitsToFile(fd, des, order, freeHeads, heads, units);
}

int zcli_MoveDataToFile(int fd, MsgDes* des, LinkHead* freeHeads, DataFileUnitHead* heads,
                        const ZORMSG_INFO* info, const char* data, int length) {
    const int n = ChainUnits(length, false);
    if (des == nullptr || freeHeads == nullptr || heads == nullptr || info == nullptr || n < 0 ||
        (data == nullptr && length > 0))
        return -1;
    if (LinkHeadGetNum(freeHeads) < n) return -2;
    int32_t head = TakeHeads(des, n, freeHeads, heads, "zcli_MoveDataToFile");
    if (head < 0) return -1;
    const int64_t total = static_cast<int64_t>(length) + kZorMsgInfoSize;
    UnitWrites writes(fd);
    for (int k = 0; k < n; ++k) {
        const int64_t begin = static_cast<int64_t>(k) * kUnitDataSize;
        const int used = static_cast<int>(std::min<int64_t>(kUnitDataSize, total - begin));
        std::array<iovec, UnitWrites::kMostUnitPieces> pieces{};
        size_t count = 0;
        int at = 0;
        if (k == 0) {
            pieces[count++] = PieceOf(*info);
            at = kZorMsgInfoSize;
        }
        if (used > at) {
            const int64_t from = begin + at - kZorMsgInfoSize;  // in data
            pieces[count++] = iovec{const_cast<char*>(data + from), static_cast<size_t>(used - at)};
        }
        if (used < kUnitDataSize)
            pieces[count++] = iovec{const_cast<char*>(kZeros), static_cast<size_t>(kUnitDataSize - used)};
        DataFileUnitHead& h = heads[head];
        h.Len = used;
        pieces[count++] = PieceOf(h);
        if (!writes.Add(head, std::span(pieces).first(count))) return WriteFailed("zcli_MoveDataToFile");
        head = h.Next;
    }
    return writes.Flush() ? 0 : WriteFailed("zcli_MoveDataToFile");
}

int ReadDataFile(const char* path, MsgDes* des, int n, LinkHead* list, DataUnit* units, int flag) {
    if (path == nullptr || des == nullptr || list == nullptr || (units == nullptr && n > 0) || n < 0)
        return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog("ReadDataFile: fopen [%s] error.", path);
        return -1;
    }
    int count = 0;
    int32_t index = des->UnitsLinkHandle.Head;
    for (; count < n && index >= 0; ++count) {
        DataUnit& unit = units[count];
        if (ReadAt(fd, &unit, sizeof unit, UnitOffset(index)) != 0) {
            close(fd);
            ErrHere(kErrFileRead);
            WriteSysLog("ReadDataFile fread [%s] error.", path);
            return -1;
        }
        const int least = count == 0 ? kZorMsgInfoSize : 1;
        if (unit.Len < least || unit.Len > kUnitDataSize) break;
        index = unit.Next;
    }
    close(fd);

    if (flag == 1 && des->udtype != kFileMsgType && count < n && des->Rcv.SndBlkSize > 0)
        count -= count % des->Rcv.SndBlkSize;
    for (int k = count; k < n; ++k) {
        std::memset(units[k].data, 0, sizeof units[k].data);
        units[k].Len = 0;
    }
    for (int k = 0; k < n; ++k) {
        if (DoubleLinkAddToTail(units, list, k) != k) return -1;
    }
    return count;
}

namespace {

// Takes a persistent message's units off its list, from the last back, and
// gives their heads back to the free heads at their places; each unit freed
// goes to onFreed. 0 or -1.
// A template, not a std::function: it runs for every message got, and a
// capturing callback would be allocated each time.
template <class OnFreed>
int ReturnHeads(MsgDes& des, DataFileUnitHead* heads, LinkHead* freeHeads, OnFreed&& onFreed) {
    if (heads == nullptr || freeHeads == nullptr) return -1;
    LentVector<int32_t> lent;
    std::vector<int32_t>& freed = *lent;
    const int most = std::max(des.UnitsLinkHandle.Limit, 0);
    for (int k = 0, h; k < most && (h = DoubleLinkRemoveTail(heads, &des.UnitsLinkHandle)) >= 0; ++k) {
        heads[h].Len = 0;
        freed.push_back(h);
        onFreed(h);
    }
    // In the message's order, for a free list kept as a stack.
    std::reverse(freed.begin(), freed.end());
    return GiveFileUnits(heads, *freeHeads, freed) ? 0 : -1;
}

}  // namespace

int FreeMsgUnits(MsgDes* table, int i, int fd, DataFileUnitHead* heads, LinkHead* freeHeads,
                 DataUnit* bufUnits, LinkHead* bufFree) {
    if (table == nullptr || i < 0) return -1;
    MsgDes& des = table[i];
    if (des.Log != 1) return ReleaseBuffer(bufUnits, &des.UnitsLinkHandle, bufFree);

    // A run of adjacent units is reset in one write.
    int result = 0;
    int runFirst = 0, runCount = 0;
    auto reset = [&]() {
        if (runCount > 0 && ResetUnits(fd, runFirst, runCount) != 0) result = -1;
        runCount = 0;
    };
    if (ReturnHeads(des, heads, freeHeads, [&](int h) {
            if (runCount > 0 && (h != runFirst - 1 || runCount == kMostReset)) reset();
            runFirst = h;
            ++runCount;
        }) != 0)
        result = -1;
    reset();
    return result;
}

int ReturnMsgUnitHeads(MsgDes* table, int i, DataFileUnitHead* heads, LinkHead* freeHeads) {
    if (table == nullptr || i < 0) return -1;
    return ReturnHeads(table[i], heads, freeHeads, [](int) {});
}
