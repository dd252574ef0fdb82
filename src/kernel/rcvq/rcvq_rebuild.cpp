#include "kernel/rcvq/rcvq_rebuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "node/bufchain.h"
#include "node/log.h"

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Puts a rename on disk: the directory that holds the file is flushed.
void SyncDirOf(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool Replace(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    ErrHere(kErrFileWrite);
    WriteSysLog("rename [%s] to [%s] error, errno = %d.", from.c_str(), to.c_str(), errno);
    return false;
}

// Valid records and their units in a descriptor file.
void CountStored(const std::string& path, int& messages, int64_t& units) {
    messages = 0;
    units = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    MsgDes record;
    for (int64_t at = 0; ReadAt(fd, &record, sizeof record, at) == 0; at += kMsgDesSize) {
        if (!MsgDesValid(&record)) continue;
        ++messages;
        units += std::max(record.UnitsLinkHandle.Num, 0);
    }
    close(fd);
}

void ClearSlot(MsgDes& des) {
    std::memset(&des, 0, sizeof des);
    des.Prev = des.Next = des.RcvMsgIdPrev = des.RcvMsgIdNext = kNoLink;
    des.FileFp = -1;
}

// Links a file under a new name; the link stays when the file's own name is
// taken by its rebuilt copy. Copies where links cannot be made.
bool KeepAs(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0) return true;
    std::error_code ec;
    return std::filesystem::copy_file(from, to, ec) && !ec;
}

// Keeps the old files of a queue whose reload skipped records or messages
// beside the working ones, as "<file>.damaged.<local time>", so that nothing
// the rebuild leaves out is lost. True when both are kept (a file that does
// not exist needs no keeping); false, logged, when not: the rebuild is then
// not put in place.
bool KeepDamaged(const QueueStore& store) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    std::string suffix = std::string(".damaged.") + stamp;
    for (int n = 1; Exists(store.desPath + suffix) || Exists(store.dataPath + suffix); ++n)
        suffix = std::string(".damaged.") + stamp + "-" + std::to_string(n);
    for (const std::string* path : {&store.desPath, &store.dataPath}) {
        if (!Exists(*path)) continue;
        if (KeepAs(*path, *path + suffix)) continue;
        ErrHere(kErrFileWrite);
        WriteSysLog("ReLoad: queue [%s] cannot keep its damaged file [%s] as [%s], errno = %d; its files are "
                    "kept as they are.",
                    store.queName.c_str(), path->c_str(), (*path + suffix).c_str(), errno);
        unlink((store.desPath + suffix).c_str());
        return false;
    }
    SyncDirOf(store.desPath);
    LogHere('W', 0);
    WriteSysLog("ReLoad: queue [%s] damaged files kept as [%s] and [%s].", store.queName.c_str(),
                (store.desPath + suffix).c_str(), (store.dataPath + suffix).c_str());
    return true;
}

// Logs each record of the descriptor file that the reload skipped.
void LogSkippedRecords(const QueueStore& store, const MsgFileScan& scan) {
    for (const MsgFileScan::Skipped& skipped : scan.skipped) {
        ErrHere(3);
        WriteSysLog("ReLoad: queue [%s] file [%s] record %d skipped: %s, Status = %d.", store.queName.c_str(),
                    store.desPath.c_str(), skipped.record, DesRecordKindText(skipped.kind), skipped.status);
    }
}

// The descriptor-file record a loaded descriptor came from (the sort moved
// it); -1 when unknown.
int RecordOf(const std::vector<std::pair<MsgDes, int>>& loaded, const MsgDes& des) {
    for (const auto& [record, index] : loaded)
        if (std::memcmp(&record, &des, sizeof des) == 0) return index;
    return -1;
}

// The "_bak" copies of one queue being written.
class StoreRebuild {
public:
    explicit StoreRebuild(const QueueStore& store) : store_(store) {}
    // Removes copies that were not put in place.
    ~StoreRebuild();
    StoreRebuild(const StoreRebuild&) = delete;
    StoreRebuild& operator=(const StoreRebuild&) = delete;

    // Creates both copies empty with the queue's sizes. False, logged, on
    // failure.
    bool Begin();
    // Copies the units of descriptor d from the old data file into new
    // units of the copy and gives the descriptor its new unit list. With
    // partialOk a message may come back with fewer units than it holds (the
    // rest empty). The units restored; 0 when the message cannot be restored
    // (its descriptor is untouched then); -1 when the copy cannot be written.
    // When it gives 0 or fewer units than the message holds, *reason says
    // why.
    int RestoreUnits(int d, bool partialOk, std::string* reason);
    // Writes descriptor d into the descriptor copy at its slot.
    bool WriteDes(int d);
    // Puts both copies on disk and in place of the working files; with
    // keepOld the old files are kept beside them first (KeepDamaged). False,
    // logged, when that fails (the working files are then the old ones).
    bool Commit(bool keepOld);

private:
    const QueueStore& store_;
    int desFd_ = -1;
    int dataFd_ = -1;
    bool committed_ = false;
};

// True when every descriptor and unit of the queue is free, as node creation
// leaves them.
bool StoreIsFresh(const QueueStore& store) {
    return LinkHeadGetNum(store.freeDes) == store.desCount &&
           LinkHeadGetNum(store.freeHeads) == store.unitCount;
}

// Puts a descriptor copy left by a start that died between its two renames
// in place. 0, or -1 (logged).
int FinishFileSwap(const QueueStore& store) {
    const std::string desBak = BakPath(store.desPath);
    // The data copy is put in place first: a descriptor copy alone is the
    // half of a finished rebuild that is still missing.
    if (!Exists(desBak) || Exists(BakPath(store.dataPath))) return 0;
    LogHere('W', 0);
    WriteSysLog("ReLoad: finishing the rebuild of [%s] left by an earlier start.", store.queName.c_str());
    if (!Replace(desBak, store.desPath)) return -1;
    SyncDirOf(store.desPath);
    return 0;
}

// Loads the descriptor file into the queue's slice: the number loaded, or
// -1 (logged; nothing is taken) when the file cannot be read or holds more
// than the queue's limits.
int LoadStoredDes(const QueueStore& store, MsgFileScan& scan) {
    // A file that is there but cannot be read is not an empty queue: the
    // rebuild would write over it.
    if (Exists(store.desPath) && access(store.desPath.c_str(), R_OK) != 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog("ReLoad: queue [%s] file [%s] cannot be read, errno = %d; its files are kept as they are.",
                    store.queName.c_str(), store.desPath.c_str(), errno);
        return -1;
    }
    const int loaded = ReadMsgFile(store.desPath.c_str(), store.des, store.freeDes, store.desCount,
                                   store.unitCount, &scan);
    if (loaded < 0) {
        int messages = 0;
        int64_t units = 0;
        CountStored(store.desPath, messages, units);
        ErrHere(2);
        WriteSysLog("ReLoad: queue [%s] holds %d messages in %lld units, more than its QueRecordNum %d or "
                    "QueSpaceSize %d; its files are kept as they are.",
                    store.queName.c_str(), messages, static_cast<long long>(units), store.desCount,
                    store.unitCount);
        return -1;
    }
    return loaded;
}

StoreRebuild::~StoreRebuild() {
    if (dataFd_ >= 0) close(dataFd_);
    if (desFd_ >= 0) close(desFd_);
    if (!committed_) {
        unlink(BakPath(store_.desPath).c_str());
        unlink(BakPath(store_.dataPath).c_str());
    }
}

bool StoreRebuild::Begin() {
    // Data copy first: a descriptor copy without its data copy means a
    // finished rebuild (FinishFileSwap).
    return CreatDataFile(BakPath(store_.dataPath).c_str(), &dataFd_, store_.unitCount) == 0 &&
           CreatFile(BakPath(store_.desPath).c_str(), &desFd_, store_.desCount) == 0;
}

int StoreRebuild::RestoreUnits(int d, bool partialOk, std::string* reason) {
    MsgDes& des = store_.des[d];
    const int n = des.UnitsLinkHandle.Num;
    if (n <= 0 || n > store_.unitCount) {
        *reason = "its unit count " + std::to_string(n) + " is outside the queue's " +
                  std::to_string(store_.unitCount);
        return 0;
    }
    std::vector<DataUnit> units;
    try {
        units.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        *reason = "no memory for its units";
        return 0;
    }
    LinkHead chain{};
    LinkHeadInit(&chain, n, kDataUnitSize, kDataUnitLinkOffset);
    const int restored = ReadDataFile(store_.dataPath.c_str(), &des, n, &chain, units.data(), partialOk ? 1 : 0);
    if (restored < 0) {
        *reason = "its units cannot be read from the data file";
        return 0;
    }
    if (restored == 0) {
        *reason = "its first unit in the data file is empty or damaged";
        return 0;
    }
    // Every message's first unit starts with its information: units that
    // carry another id belong to another message (a record of another queue).
    const auto* info = reinterpret_cast<const ZORMSG_INFO*>(units.front().data);
    if (std::memcmp(&info->MsgId, &des.MsgId, sizeof des.MsgId) != 0) {
        *reason = "its units in the data file carry another message's id";
        return 0;
    }
    // A message being received holds only the units that came so far.
    if (restored < n && (!partialOk || des.Status != kMsgReceiving)) {
        *reason = "only " + std::to_string(restored) + " of its " + std::to_string(n) + " units are readable";
        if (!partialOk) return 0;
    }
    LinkHeadInit(&des.UnitsLinkHandle, store_.unitCount, kDataFileUnitHeadSize, 0);
    if (MoveDataToFile(dataFd_, &des, n, store_.freeHeads, store_.heads, &chain, units.data()) != 0) return -1;
    return restored;
}

bool StoreRebuild::WriteDes(int d) { return WriteMsgToFile(desFd_, &store_.des[d], d) == 0; }

bool StoreRebuild::Commit(bool keepOld) {
    const bool synced = fsync(dataFd_) == 0 && fsync(desFd_) == 0;
    close(dataFd_);
    close(desFd_);
    dataFd_ = desFd_ = -1;
    if (!synced) {
        ErrHere(kErrFileWrite);
        WriteSysLog("ReLoad: fsync of the copies of [%s] error, errno = %d.", store_.queName.c_str(), errno);
        return false;
    }
    if (keepOld && !KeepDamaged(store_)) return false;
    if (!Replace(BakPath(store_.dataPath), store_.dataPath)) return false;
    committed_ = true;  // from here on the descriptor copy must survive
    if (!Replace(BakPath(store_.desPath), store_.desPath)) return false;
    SyncDirOf(store_.desPath);
    return true;
}

// Gives every slot with status 0 back to the free list, so that it holds
// exactly the free slots after the sort and the restore.
void RebuildFreeDes(const QueueStore& store) {
    LinkHeadInit(store.freeDes, store.desCount, kMsgDesSize, 0);
    for (int i = store.desCount - 1; i >= 0; --i) {
        if (store.des[i].Status != kMsgFree) continue;
        ClearSlot(store.des[i]);
        SingleLinkAddToHead(store.des, store.freeDes, i);
    }
}

}  // namespace

void SortMsgDes(MsgDes* table, int loaded, int slots) {
    if (table == nullptr || loaded <= 0 || slots < 2) return;
    // A stable sort gives exactly the order of pairwise swaps of adjacent
    // records, without their quadratic cost on large queues.
    std::vector<MsgDes> records(table, table + slots);
    std::stable_sort(records.begin(), records.end(), [](const MsgDes& a, const MsgDes& b) {
        const bool aUsed = a.Status != kMsgFree, bUsed = b.Status != kMsgFree;
        if (aUsed != bUsed) return aUsed;
        if (!aUsed) return false;
        if (a.BegTime != b.BegTime) return a.BegTime < b.BegTime;
        return a.BegSeq < b.BegSeq;
    });
    std::copy(records.begin(), records.end(), table);
}

void ContinueStoreStamps(const MsgDes* table, int slots, int32_t& lastSec, int32_t& count) {
    for (int d = 0; d < slots; ++d) {
        const MsgDes& des = table[d];
        if (des.Status == kMsgFree) continue;
        if (des.BegTime > lastSec) {
            lastSec = des.BegTime;
            count = des.BegSeq + 1;
        } else if (des.BegTime == lastSec) {
            count = std::max(count, des.BegSeq + 1);
        }
    }
}

std::string BakPath(const std::string& path) { return path + "_bak"; }

int StoredMessages(const std::string& desPath) {
    int messages = 0;
    int64_t units = 0;
    CountStored(desPath, messages, units);
    return messages;
}

int RebuildQueue(const QueueStore& store, bool partialOk, std::vector<int>& restored) {
    restored.assign(static_cast<size_t>(std::max(store.desCount, 0)), 0);
    if (!StoreIsFresh(store)) {
        // The node's memory outlived an earlier kernel: it holds the queue.
        LogHere('W', 0);
        WriteSysLog("ReLoad: [%s] kept as the node's memory holds it.", store.queName.c_str());
        return 1;
    }
    if (FinishFileSwap(store) != 0) return -1;
    // A record a kill cut is finished before anything reads the file.
    if (FinishCutRecordWrite(store.desPath.c_str()) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("ReLoad: queue [%s] cannot finish the write a stop cut in [%s], errno = %d; its files are kept "
                    "as they are.",
                    store.queName.c_str(), store.desPath.c_str(), errno);
        return -1;
    }
    MsgFileScan scan;
    const int loaded = LoadStoredDes(store, scan);
    if (loaded < 0) return -1;
    LogSkippedRecords(store, scan);
    bool damaged = !scan.skipped.empty();
    std::vector<std::pair<MsgDes, int>> origin;
    origin.reserve(scan.taken.size());
    for (const MsgFileScan::Taken& taken : scan.taken) origin.emplace_back(store.des[taken.slot], taken.record);
    SortMsgDes(store.des, loaded, store.desCount);

    StoreRebuild rebuild(store);
    if (!rebuild.Begin()) return -1;
    for (int d = 0; d < store.desCount; ++d) {
        MsgDes& des = store.des[d];
        if (des.Status == kMsgFree) continue;
        const int record = RecordOf(origin, des);
        std::string reason;
        const int units = rebuild.RestoreUnits(d, partialOk, &reason);
        if (units < 0) return -1;
        if (!reason.empty()) {
            damaged = true;
            ErrHere(3);
            WriteSysLog("ReLoad: queue [%s] file [%s] record %d message %s: %s, MsgName = [%s], Status = %d, "
                        "MsgId = <%d,%d,%d>.",
                        store.queName.c_str(), store.desPath.c_str(), record,
                        units == 0 ? "dropped" : "kept incomplete", reason.c_str(), des.MsgName, des.Status,
                        des.MsgId.time, des.MsgId.id, des.MsgId.rgsLoc);
        }
        if (units == 0) {
            ClearSlot(des);
            continue;
        }
        restored[static_cast<size_t>(d)] = units;
        des.FileFp = -1;
        des.Prev = des.Next = des.RcvMsgIdPrev = des.RcvMsgIdNext = kNoLink;
        if (!rebuild.WriteDes(d)) return -1;
    }
    if (!rebuild.Commit(damaged)) return -1;
    RebuildFreeDes(store);
    return 0;
}
