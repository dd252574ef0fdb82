// The receive history: per (sending node, sending queue) the last request of
// each priority and the state of that sender's messages in flight. It is the
// guard against delivering a message twice, so it is only ever started
// empty when neither of its files exists; any other trouble with them fails
// the start.
#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/records/rcvhist_records.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/queuefile.h"
#include "node/segments.h"
#include "zor/zor_statefile.h"
#include "zor/zor_tables.h"

namespace {

struct History {
    std::span<RcvHistory> rows;      // NetSndQueNum
    std::span<RCV_MSG> entries;      // RcvHistoryMsgNum per row
    std::int32_t perRow;
};

History Tables() {
    MsgShmView& m = View().Msg;
    const std::int32_t rows = m.Head->RcvHistoryNum;
    return {{reinterpret_cast<RcvHistory*>(m.RcvHistory), static_cast<std::size_t>(rows)},
            {reinterpret_cast<RCV_MSG*>(m.RcvMsg), static_cast<std::size_t>(m.Head->RcvMsgNum)},
            rows > 0 ? m.Head->RcvMsgNum / rows : 0};
}

// The values a row has whatever was restored: where its entries start, no
// priority verified since set-up, and the owner of each entry.
void SetRowBases(const History& h) {
    for (std::size_t i = 0; i < h.rows.size(); ++i) {
        RcvHistory& row = h.rows[i];
        row.RcvMsgPtr = static_cast<std::int32_t>(i) * h.perRow;
        for (RcvPriorityEntry& p : row.RcvPriority) p.VerifyId = kVerifyIdNone;
        for (std::int32_t k = 0; k < h.perRow; ++k) h.entries[row.RcvMsgPtr + k].RcvIdx = static_cast<std::int32_t>(i);
    }
}

std::string_view Bytes(const void* data, std::size_t size) { return {static_cast<const char*>(data), size}; }

int WriteBoth(const History& h, const std::string& oldPath, const std::string& rcvPath) {
    for (const auto& [path, bytes] : {std::pair{&oldPath, Bytes(h.rows.data(), h.rows.size_bytes())},
                                      std::pair{&rcvPath, Bytes(h.entries.data(), h.entries.size_bytes())}}) {
        if (!ReplaceStateFile(*path, bytes)) {
            ErrHere(kErrFileOpen);
            WriteSysLog("InitRcvMsgIdTbl:write file [%s] error.", path->c_str());
            return -1;
        }
    }
    return 0;
}

// The used records lead zor_old_msg: records are taken in index order.
int CountUsed(const StateFileReader& file, const std::string& path) {
    int count = 0;
    RcvHistory record;
    for (std::int64_t offset = 0; offset + kRcvHistorySize <= file.size(); offset += kRcvHistorySize) {
        if (!file.Read(&record, sizeof record, offset)) {
            ErrHere(kErrFileOpen);
            WriteSysLog("InitRcvMsgIdTbl: read file [%s] error, Count=%d.", path.c_str(), count);
            return -1;
        }
        if (record.Used == 0) break;
        ++count;
    }
    return count;
}

// Row i's entries are the run of zor_rcv_msg records, from *offset on, that
// name i as their owner.
int ReLoadFromRcvMsg(const History& h, int i, const StateFileReader& file, const std::string& path,
                     std::int64_t* offset) {
    RCV_MSG* row = &h.entries[static_cast<std::size_t>(i) * h.perRow];
    int count = 0;
    RCV_MSG entry;
    for (; *offset + kRcvMsgSize <= file.size(); *offset += kRcvMsgSize) {
        if (!file.Read(&entry, sizeof entry, *offset)) {
            ErrHere(kErrFileOpen);
            WriteSysLog("ReLoadFromRcvMsg: read file [%s] error. ", path.c_str());
            return -1;
        }
        if (entry.RcvIdx != i) break;
        if (count >= h.perRow) {
            ErrHere(kErrFileOpen);
            WriteSysLog("ReLoadFromRcvMsg: the config rcv history limit [%d] is too small, RcvIdx=%d.", h.perRow, i);
            return -1;
        }
        row[count++] = entry;
    }
    return 0;
}

int Restore(const History& h, const StateFileReader& old, const std::string& oldPath,
            const StateFileReader& rcv, const std::string& rcvPath) {
    const int used = CountUsed(old, oldPath);
    if (used < 0) return -1;
    if (used > static_cast<int>(h.rows.size())) {
        ErrHere(kErrFileOpen);
        WriteSysLog("InitRcvMsgIdTbl: config net snd que too small for the zor old msg, %d < %d.",
                    static_cast<int>(h.rows.size()), used);
        return -1;
    }
    if (used > 0 && !old.Read(h.rows.data(), sizeof(RcvHistory) * used, 0)) {
        ErrHere(kErrFileOpen);
        WriteSysLog("InitRcvMsgIdTbl: read file [%s] error, Count=%d.", oldPath.c_str(), used);
        return -1;
    }
    SetRowBases(h);
    if (DbgHere())
        WriteDbgLog(4, kDbgAttach, "InitRcvMsgIdTbl: restore rcv msg tbl suc, %d < %d.", used,
                    static_cast<int>(h.rows.size()));

    std::int64_t offset = 0;
    for (int i = 0; i < used; ++i) {
        RcvHistory& row = h.rows[i];
        // A Buff queue lost what it was receiving with the stop, and a cluster
        // queue's sender checks again: either way the reception failed.
        if (row.LogFlag == 0 || row.ClusterQueueFlag != 0)
            for (RcvPriorityEntry& p : row.RcvPriority)
                if (p.Status == kRcvReceiving) p.Status = kRcvFailed;
        if (ReLoadFromRcvMsg(h, i, rcv, rcvPath, &offset) != 0) {
            ErrHere(kErrFileOpen);
            WriteSysLog("InitRcvMsgIdTbl: ReLoadFromRcvMsg error, RcvMsgFileSize = %ld, RcvIdx = %d.",
                        static_cast<long>(rcv.size()), i);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int InitRcvMsgIdTbl() {
    const History h = Tables();
    std::fill(h.rows.begin(), h.rows.end(), RcvHistory{});
    std::fill(h.entries.begin(), h.entries.end(), RCV_MSG{});
    SetRowBases(h);

    const std::string oldPath = JoinPath(Env().MsgDir, kOldMsgFileName);
    const std::string rcvPath = JoinPath(Env().MsgDir, kRcvMsgFileName);
    // A record a killed kernel's write cut is finished before it is read.
    for (const std::string* path : {&oldPath, &rcvPath}) {
        if (FinishCutRecordWrite(path->c_str()) != 0) {
            ErrHere(kErrFileOpen);
            WriteSysLog("InitRcvMsgIdTbl: cannot finish the write a stop cut in [%s], errno = %d.", path->c_str(),
                        errno);
            return -1;
        }
    }
    StateFileReader old, rcv;
    const auto oldState = old.Open(oldPath);
    if (oldState == StateFileReader::Result::Failed) {
        ErrHere(kErrFileOpen);
        WriteSysLog("InitRcvMsgIdTbl: open file [%s] error.", oldPath.c_str());
        return -1;
    }
    const auto rcvState = rcv.Open(rcvPath);
    if (rcvState == StateFileReader::Result::Failed) {
        ErrHere(kErrFileOpen);
        WriteSysLog("InitRcvMsgIdTbl: open file [%s] error.", rcvPath.c_str());
        return -1;
    }
    if (oldState != rcvState) {
        const std::string& missing = oldState == StateFileReader::Result::Absent ? oldPath : rcvPath;
        const std::string& present = oldState == StateFileReader::Result::Absent ? rcvPath : oldPath;
        ErrHere(kErrFileOpen);
        WriteSysLog("InitRcvMsgIdTbl: file [%s] is missing while [%s] exists, the receive history is incomplete.",
                    missing.c_str(), present.c_str());
        return -1;
    }
    if (oldState == StateFileReader::Result::Open && Restore(h, old, oldPath, rcv, rcvPath) != 0) return -1;
    return WriteBoth(h, oldPath, rcvPath);
}
