// Descriptor records of a queue's descriptor file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "node/log.h"
#include "node/queuefile.h"
#include "platform/write_fault.h"

namespace {

// The index is widened before the multiplication, so that an offset past 2 GiB does not overflow
// an int.
int64_t RecordOffset(int i) { return static_cast<int64_t>(i) * kMsgDesSize; }

}  // namespace

// Stamps the checksum into the caller's record, then writes the record at its place; the new sum
// stays in memory even when the write fails. ClassifyDesRecord compares this sum on reload, so a
// field changed after the stamp needs another call to reach the file.
int WriteMsgToFile(int fd, MsgDes* des, int i) {
    if (des == nullptr) return -1;
    if (fd < 0 || i < 0) {
        ErrHere(kErrFileSeek);
        WriteSysLog("WriteMsgToFile: fseek error.");
        return -1;
    }
    des->ChkSum = MsgDesChkSum(des);
    // A record that reaches into a second page goes through the file's slot
    // (OpenRecordFile): a kill that cuts the write leaves it whole.
    if (WriteAt(fd, des, sizeof *des, RecordOffset(i)) != 0) {
        ErrHere(WriteFailCode(errno));
        WriteSysLog("WriteMsgToFile: fwrite error.");
        return -1;
    }
    return 0;
}

// A negative status keeps the present one, which leaves a plain rewrite of the record. Memory
// changes first because WriteMsgToFile stores the record as it stands; when that fails the old
// status comes back, so that memory does not run ahead of the file. A record whose Log is not 1
// changes in memory alone.
int SetStatus(int fd, MsgDes* des, int i, int status) {
    if (des == nullptr) return -1;
    const int32_t old = des->Status;
    if (status >= 0) des->Status = status;
    if (des->Log != 1) return 0;
    if (WriteMsgToFile(fd, des, i) != 0) {
        des->Status = old;
        return -1;
    }
    return 0;
}

int FreeMsgDes(int fd, LinkHead* freeList, MsgDes* table, int i) {
    if (freeList == nullptr || table == nullptr || i < 0 || i >= freeList->Limit) return -1;
    MsgDes& des = table[i];
    const MsgDes before = des;
    // Read before Log is cleared below: the freed record of a persistent message must still reach
    // the file, or a reload would take the message again.
    const bool persistent = des.Log == 1;
    des.MsgSize = 0;
    des.Status = kMsgFree;
    des.RemoveFlag = 0;
    des.ReportType = 0;
    des.CompressFlag = 0;
    des.CryptFlag = 0;
    des.Log = 0;
    des.Expire = 0;
    des.RollbackNum = 0;
    des.FileFp = -1;
    // The write comes before the slot joins the free list. When it fails the record is put back
    // whole and the slot stays off the list, so it is not handed out while the file may still hold
    // its message.
    if (persistent && WriteMsgToFile(fd, &des, i) != 0) {
        des = before;
        return -1;
    }
    // A record that reaches into a second page costs a guarded write each
    // time it is stored (queuefile_guard.cpp): it waits at the end of the
    // free list, so that a queue takes the others first.
    if (fd >= 0 && platform::SpansPages(RecordOffset(i), sizeof des) && SingleLinkAddToTail(table, freeList, i) == i)
        return 0;
    return SingleLinkAddToHead(table, freeList, i) == i ? 0 : -1;
}

// The status of a record that is no valid message is believed only once its checksum matches; with
// a wrong sum even a free status counts as BadSum.
DesRecordKind ClassifyDesRecord(const MsgDes& record) {
    if (MsgDesValid(&record)) return DesRecordKind::Message;
    if (record.ChkSum != MsgDesChkSum(&record)) return DesRecordKind::BadSum;
    return record.Status == kMsgFree ? DesRecordKind::Free : DesRecordKind::BadStatus;
}

const char* DesRecordKindText(DesRecordKind kind) {
    switch (kind) {
        case DesRecordKind::Message: return "a message";
        case DesRecordKind::Free: return "empty";
        case DesRecordKind::BadStatus: return "its status is no message's";
        case DesRecordKind::BadSum: return "its checksum does not match";
        case DesRecordKind::Truncated: return "the file ends inside it";
    }
    return "unknown";
}

int ReadMsgFile(const char* path, MsgDes* table, LinkHead* freeList, int n, int m, MsgFileScan* scan) {
    if (path == nullptr || table == nullptr || freeList == nullptr) return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as one without messages, not as a failure.
    if (fd < 0) return 0;

    MsgFileScan seen;
    int64_t units = 0;
    enum class Failure { None, TooManyMsgs, TooMuchData } failure = Failure::None;
    struct stat st {};
    const int64_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    const int records = static_cast<int>(std::min<int64_t>(size / kMsgDesSize, INT32_MAX));
    MsgDes record;
    for (int r = 0; r < records && ReadAt(fd, &record, sizeof record, RecordOffset(r)) == 0; ++r) {
        const DesRecordKind kind = ClassifyDesRecord(record);
        if (kind != DesRecordKind::Message) {
            if (kind != DesRecordKind::Free) seen.skipped.push_back({r, kind, record.Status});
            continue;
        }
        if (static_cast<int>(seen.taken.size()) >= n) {
            failure = Failure::TooManyMsgs;
            break;
        }
        const int slot = SingleLinkRemoveHead(table, freeList);
        if (slot < 0) {
            failure = Failure::TooManyMsgs;
            break;
        }
        table[slot] = record;
        seen.taken.push_back({slot, r});
        if (record.UnitsLinkHandle.Num > 0) units += record.UnitsLinkHandle.Num;
    }
    close(fd);
    // Bytes after the last whole record are reported under the number that record would have had:
    // a file of two and a half records gives records = 2 and a Truncated entry for record 2.
    if (failure == Failure::None && size % kMsgDesSize != 0)
        seen.skipped.push_back({records, DesRecordKind::Truncated, 0});
    if (failure == Failure::None && units > m) failure = Failure::TooMuchData;
    if (failure != Failure::None) {
        // Give the slots back as they were taken: the reload leaves nothing.
        for (auto it = seen.taken.rbegin(); it != seen.taken.rend(); ++it) {
            // Cleared before it is linked, since the list functions work on the table's own
            // records. Slots taken as 4, 7, 9 go back as 9, 7, 4, which leaves 4 at the head
            // again.
            std::memset(&table[it->slot], 0, sizeof(MsgDes));
            SingleLinkAddToHead(table, freeList, it->slot);
        }
        ErrHere(2);
        if (failure == Failure::TooManyMsgs)
            WriteSysLog("Msg is too more in [%s],Max=[%d]", path, n);
        else
            WriteSysLog("Msg data is too more in [%s],Max=[%d]", path, m);
        return -1;
    }
    const int count = static_cast<int>(seen.taken.size());
    if (scan != nullptr) *scan = std::move(seen);
    return count;
}
