// Storing a message that a neighbour node sends, block by block.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/report_records.h"
#include "node/env.h"
#include "node/filenames.h"
#include "node/lent_vector.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The target name of a received file: the second quoted name when the text
// starts with a quote, else the text after its first blank. Empty when the
// text holds none.
std::string TargetOfText(std::string_view text) {
    if (!text.empty() && text.front() == '"') {
        size_t quote[4];
        size_t at = 0;
        for (size_t& q : quote) {
            at = text.find('"', at);
            if (at == std::string_view::npos) return {};
            q = at++;
        }
        return std::string(text.substr(quote[2] + 1, quote[3] - quote[2] - 1));
    }
    const size_t blank = text.find(' ');
    return blank == std::string_view::npos ? std::string() : std::string(text.substr(blank + 1));
}

// The name of the file of a message being received: its target and that
// target with the temporary ending; directories made. -5 (logged) on failure.
int ReceivedFileName(const ZORMSG_INFO& info, std::span<const char> data, bool disk,
                     std::string& withSuffix) {
    const size_t cut = std::min(static_cast<size_t>(info.MsgLen), data.size());
    const std::string_view text(data.data(), strnlen(data.data(), cut));
    std::string target = TargetOfText(text);
    std::vector<char> field(target.begin(), target.end());
    field.push_back('\0');
    if (target.empty() || CheckPeerFileName(field) != 0) {
        ErrHere(3);
        WriteSysLog("BeginRcving: refused file name [%.*s]", static_cast<int>(text.size()), text.data());
        return -5;
    }
    target = field.data();
    withSuffix = target + (disk ? kRcvDiskSuffix : kRcvBuffSuffix);

    const std::string& dir = Env().RcvFilesDir;
    if (PrepareDir(dir.c_str(), withSuffix.c_str()) != 0) {
        ErrHere(3);
        WriteSysLog("PrepareDir [%s] fail", withSuffix.c_str());
        return -5;
    }
    const std::string finalPath = RcvFilePath(dir, target);
    const std::string tempPath = RcvFilePath(dir, withSuffix);
    // A temporary file that no reception holds open was left by a stop
    // between its creation and the store of its message, which nothing
    // names: the sender sends that message again from its start, and would
    // be refused for good if the leftover counted as taken.
    if (PathTaken(tempPath) && !PathTaken(finalPath) && !MsgFileHeld(QueSide::Rcv, tempPath.c_str())) {
        LogHere('W', 0);
        WriteSysLog("BeginRcving: file [%s] was left by an earlier stop and no reception holds it; removed.",
                    tempPath.c_str());
        unlink(tempPath.c_str());
    }
    if (PathTaken(finalPath) || PathTaken(tempPath)) {
        const System& sys = View().Krnl.Ctrl->Sys;
        if (sys.DupFileRenameFlag != 1) {
            ErrHere(3);
            WriteSysLog("file [%s] or file [%s] already exist", finalPath.c_str(), tempPath.c_str());
            return -5;
        }
        if (RenameDupFile(withSuffix, target, dir, info) != 0) {
            ErrHere(3);
            WriteSysLog("file [%s] or file [%s] already exist, Rename fail.", finalPath.c_str(),
                        tempPath.c_str());
            return -5;
        }
    }
    if (kZorMsgInfoSize + withSuffix.size() > static_cast<size_t>(kUnitDataSize)) {
        ErrHere(3);
        WriteSysLog("BeginRcving: file name [%s] too long", withSuffix.c_str());
        return -5;
    }
    return 0;
}

// Places data at a message's write position (unit, offset), unit by unit:
// each unit's Len grows to cover its piece, then put(unit, offset, piece)
// stores it; the position moves on past the data. False when put fails. The
// caller made sure that the data fits the message's units.
template <class Put>
bool Place(const RcvQueue& q, int32_t& unit, int32_t& offset, std::span<const char> data, Put&& put) {
    size_t done = 0;
    while (done < data.size()) {
        const int piece = static_cast<int>(std::min<size_t>(data.size() - done, kUnitDataSize - offset));
        int32_t& len = q.UnitLen(unit);
        len = std::max(len, offset + piece);
        if (!put(unit, offset, data.subspan(done, static_cast<size_t>(piece)))) return false;
        done += static_cast<size_t>(piece);
        offset += piece;
        if (offset == kUnitDataSize) {
            unit = q.UnitNext(unit);
            offset = 0;
        }
    }
    return true;
}

// Puts a piece into a unit of a Buff queue.
bool CopyToUnit(const RcvQueue& q, int unit, int offset, std::span<const char> piece) {
    std::memcpy(q.units[unit].data + offset, piece.data(), piece.size());
    return true;
}

// Writes every unit of a new Disk message into the data file once, whole
// and with its head: the first with the information and the name, then the
// data of the request block, then empty ones. Units that follow each other
// in the file go in one write. The heads already hold the units' Len.
bool WriteNewUnits(const RcvQueue& q, const MsgDes& des, int dataFd, const DataUnit& first,
                   std::span<const char> data) {
    LentVector<int> lentUnits;
    std::vector<int>& units = *lentUnits;
    if (!MsgUnitList(q, des, units)) return false;
    LentVector<char> bytes;
    FileRun run(dataFd, *bytes, FileRun::kMessageBytes);
    size_t done = 0;
    for (size_t k = 0; k < units.size(); ++k) {
        DataUnit unit{};
        int at = 0;
        if (k == 0) {
            unit = first;
            at = des.Rcv.WriteOffset;
        }
        const size_t piece = std::min<size_t>(data.size() - done, static_cast<size_t>(kUnitDataSize - at));
        if (piece > 0) std::memcpy(unit.data + at, data.data() + done, piece);
        done += piece;
        const DataFileUnitHead& head = q.heads[units[k]];
        unit.Prev = head.Prev;
        unit.Next = head.Next;
        unit.Len = head.Len;
        if (!run.Add(static_cast<int64_t>(units[k]) * kDataUnitSize, AsBytes(unit))) return false;
    }
    return run.Flush();
}

// Ends a received file at `end`, where its next write goes; false when that
// write would land elsewhere. A cut that fails leaves bytes past end, which
// that write covers with the same bytes sent again.
bool CutBack(int fd, off_t end) {
    (void)!ftruncate(fd, end);
    return lseek(fd, end, SEEK_SET) == end;
}

// Appends all of data at the file's position. On failure the file is cut
// back to where it was, so that what a retry sends lands in the same place
// and a partial block holds no space; errno is that of the failure. The
// position is asked only then: a failed write leaves it just past the bytes
// that did go, so where the block began is that less what this call wrote.
bool AppendAll(int fd, std::span<const char> data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = Zor_write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const int err = put == 0 ? ENOSPC : errno;
            const off_t now = lseek(fd, 0, SEEK_CUR);
            const off_t before = now - static_cast<off_t>(done);
            if (now >= 0 && before >= 0) CutBack(fd, before);
            errno = err;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// A block's bytes bound for a Disk queue's data file, gathered while they
// lie side by side there and written in one call: a unit's data, its head
// right behind it once the unit is full, the next unit's data when that unit
// follows in the file. A unit left partly filled (the message's last, or a
// block that ends inside a unit) goes out with zeros up to its head and the
// head, in the same call: its Len bounds what is read, and the next block, if
// any, writes over the zeros from the same place.
class DiskRun {
public:
    explicit DiskRun(int fd) : run_(fd, *bytes_) {}

    // Adds data at `offset` of `unit`, whose head is `head` (already
    // updated). False when a write failed (errno tells why).
    bool Add(int unit, int offset, std::span<const char> data, const DataFileUnitHead& head) {
        const int64_t at = static_cast<int64_t>(unit) * kDataUnitSize + offset;
        if (!run_.Add(at, data)) return false;
        const int64_t headAt = static_cast<int64_t>(unit) * kDataUnitSize + kUnitDataSize;
        const int end = offset + static_cast<int>(data.size());
        if (end == kUnitDataSize) return run_.Add(headAt, AsBytes(head));
        lastHead_ = head;
        lastHeadAt_ = headAt;
        lastGap_ = kUnitDataSize - end;
        return true;
    }

    bool Flush() {
        static constexpr std::array<char, kUnitDataSize> kZeros{};
        if (lastHeadAt_ >= 0 &&
            (!run_.Add(lastHeadAt_ - lastGap_, std::span(kZeros).first(static_cast<size_t>(lastGap_))) ||
             !run_.Add(lastHeadAt_, AsBytes(lastHead_))))
            return false;
        lastHeadAt_ = -1;
        return run_.Flush();
    }

private:
    LentVector<char> bytes_;
    FileRun run_;
    DataFileUnitHead lastHead_{};
    int64_t lastHeadAt_ = -1;
    int lastGap_ = 0;   // bytes between the data's end and the head
};

// A new message in the queue; with storeData the request block's data is
// stored with its units (not for a file message, whose data is its file).
int Begin(int rcvQIdx, int32_t msgReqTime, int32_t msgReqId, const ZORMSG_INFO* info,
          std::span<const char> data, bool storeData) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("BeginRcving")) return -1;
    RcvQueue q;
    if (info == nullptr || !GetRcvQueue(rcvQIdx, q) || View().Krnl.Ctrl == nullptr) return -1;
    if (info->LogFlag != q.rec->QueSaveMode) {
        ErrHere(3);
        WriteSysLog("unmatched LogFlag in [%s]", q.rec->QueRcvName);
        return -3;
    }
    // The length comes from the peer: it sizes the message's units.
    const int units = ChainUnits(info->MsgLen, false);
    if (info->MsgLen < 0 || units < 0) {
        ErrHere(3);
        WriteSysLog("BeginRcving: bad MsgLen %d in [%s]", info->MsgLen, q.rec->QueRcvName);
        return -1;
    }
    const int d = TakeFreeDes(q);
    if (d < 0) return -1;
    MsgDes& des = q.des[d];
    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, rcvQIdx) : -1;
    // Nothing names the new units or the descriptor on disk yet: they go back
    // without a write, and the failure's own cause stays the answer (a
    // clean-up's write to the same full disk would turn no room into a
    // refusal for good).
    auto fail = [&](int code, bool unitsTaken) {
        const KeptFailure cause;
        if (unitsTaken) ReturnFreedMsgUnits(q, d);
        FreeTakenDes(desFd, &q.q->FreeMsgsLinkHandle, q.des, d, false);
        return code;
    };

    des.EventType = -1;
    if (info->MsgType == FILE_MSG) {
        des.udtype = kUdFile;
    } else if (info->MsgType == BUF_MSG) {
        des.udtype = kUdBuffer;
    } else {
        des.udtype = kUdEvent;
        const char evFlag = data.size() > kEventFlagOffset ? data[kEventFlagOffset] : '\0';
        if (evFlag >= '0' && evFlag <= '2') des.EventType = evFlag - '0';
    }
    // Beyond the ids, the name and report words make a received message
    // selectable and reportable like a local one.
    StampRcvMsg(q, d, *info);
    des.Log = info->LogFlag;
    des.MsgReqTime = msgReqTime;
    des.MsgReqId = msgReqId;
    des.Status = kMsgReceiving;

    if (LinkHeadGetNum(&q.q->FreeDataUnitsLinkHandle) < units) {
        ErrHere(2);
        WriteSysLog("no space in [%s] RcvDataUnit(Head)", q.rec->QueRcvName);
        return fail(-2, false);
    }
    if (q.disk && (dataFd < 0 || desFd < 0)) return fail(-5, false);

    std::string name;
    if (des.udtype == kUdFile && ReceivedFileName(*info, data, q.disk, name) != 0)
        return fail(-5, false);
    if (!TakeUnits(q, des, units)) {
        ErrHere(2);
        WriteSysLog("no space in [%s] RcvDataUnit(Head)", q.rec->QueRcvName);
        return fail(-2, false);
    }

    DataUnit first{};
    std::memcpy(first.data, info, kZorMsgInfoSize);
    std::memcpy(first.data + kZorMsgInfoSize, name.data(), name.size());
    const int head = des.UnitsLinkHandle.Head;
    des.Rcv.WriteUnitIndex = head;
    des.Rcv.WriteOffset = kZorMsgInfoSize + static_cast<int32_t>(name.size());
    q.UnitLen(head) = des.Rcv.WriteOffset;
    const std::span<const char> body = storeData && des.udtype != kUdFile ? data : std::span<const char>();
    if (static_cast<int64_t>(body.size()) > static_cast<int64_t>(units) * kUnitDataSize - des.Rcv.WriteOffset) {
        ErrHere(3);
        WriteSysLog("BeginRcving: data beyond the units of MsgLen %d in [%s]", info->MsgLen, q.rec->QueRcvName);
        return fail(-2, true);
    }
    const int32_t at = des.Rcv.WriteOffset;
    int32_t unit = head;
    int32_t offset = at;
    if (q.disk) {
        // The heads get their Len first: each unit is written once, whole.
        Place(q, unit, offset, body, [](int, int, std::span<const char>) { return true; });
        if (!WriteNewUnits(q, des, dataFd, first, body)) {
            ErrHere(WriteFailCode(errno));
            WriteSysLog("Time[%d] Id[%d] saved to disk error", info->MsgId.time, info->MsgId.id);
            return fail(-5, true);
        }
    } else {
        std::memcpy(q.units[head].data, first.data, kUnitDataSize);
        Place(q, unit, offset, body,
              [&q](int u, int off, std::span<const char> piece) { return CopyToUnit(q, u, off, piece); });
    }
    des.Rcv.WriteUnitIndex = unit;
    des.Rcv.WriteOffset = offset;

    const std::string temp = RcvFilePath(Env().RcvFilesDir, name);
    if (des.udtype == kUdFile) {
        const int fd = Zor_open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC);
        if (fd < 0 || (des.FileFp = KeepMsgFile(QueSide::Rcv, rcvQIdx, d, fd)) < 0) {
            ErrHere(fd < 0 && NoRoomNow(errno) ? kErrNoRoom : kErrFileOpen);
            WriteSysLog("open file[%s] error", temp.c_str());
            return fail(-4, true);
        }
    }
    if (DoubleLinkAddToTail(q.des, &q.q->RcvMsgsLinkHandle, d) != d) {
        if (des.udtype == kUdFile) {
            CloseMsgFile(QueSide::Rcv, rcvQIdx, d, des.FileFp);
            unlink(temp.c_str());
        }
        ErrHere(3);
        WriteSysLog("BeginRcving: Move RcvQ[%d] Link error", rcvQIdx);
        return fail(-1, true);
    }
    if (int32_t* counter = EventCounter(q, des.EventType)) ++*counter;
    return d;
}

}  // namespace

int BeginRcving(int rcvQIdx, int32_t msgReqTime, int32_t msgReqId, const ZORMSG_INFO* info,
                std::span<const char> data) {
    return Begin(rcvQIdx, msgReqTime, msgReqId, info, data, false);
}

int BeginRcvingWithData(int rcvQIdx, int32_t msgReqTime, int32_t msgReqId, const ZORMSG_INFO* info,
                        std::span<const char> data) {
    return Begin(rcvQIdx, msgReqTime, msgReqId, info, data, true);
}

int DropUnstoredRcving(int rcvQIdx, int desIdx) { return DropRcving(rcvQIdx, desIdx, false); }

int DropRcving(int rcvQIdx, int desIdx, bool stored) {
    const KeptFailure cause;
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    if (!lock.HeldOrLog("DropRcving") || !GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return -1;
    MsgDes& des = q.des[desIdx];
    if (des.Status != kMsgReceiving || DoubleLinkRemoveByIndex(q.des, &q.q->RcvMsgsLinkHandle, desIdx) != desIdx)
        return -1;
    if (des.udtype == kUdFile) {
        CloseMsgFile(QueSide::Rcv, rcvQIdx, desIdx, des.FileFp);
        char path[kFilePathSize + kUnitDataSize];
        if (GetFNameInUnitData(rcvQIdx, desIdx, path, 1) == 0) unlink(path);
    }
    if (int32_t* counter = EventCounter(q, des.EventType); counter != nullptr && *counter > 0) --*counter;
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, rcvQIdx) : -1;
    const int units = ReturnFreedMsgUnits(q, desIdx);
    return FreeTakenDes(desFd, &q.q->FreeMsgsLinkHandle, q.des, desIdx, stored) == 0 && units == 0 ? 0 : -1;
}

int WriteMsgData(int rcvQIdx, int desIdx, std::span<const char> data) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return -2;
    MsgDes& des = q.des[desIdx];
    if (des.Status != kMsgReceiving) {
        ErrHere(3);
        WriteSysLog("RcvQ[%d] MsgDes[%d] is not being received", rcvQIdx, desIdx);
        return -2;
    }
    if (des.udtype == kUdFile) {
        const int fd = MsgFileFd(QueSide::Rcv, rcvQIdx, desIdx, des.FileFp);
        if (fd >= 0 && AppendAll(fd, data)) return 0;
        if (fd >= 0 && NoRoomNow(errno)) return kRcvNoRoom;  // the caller logs it once per message
        ErrHere(kErrFileWrite);
        WriteSysLog("write file error");
        return -1;
    }

    // The room left in the message's units bounds what a peer may write.
    int32_t unit = des.Rcv.WriteUnitIndex;
    int32_t offset = des.Rcv.WriteOffset;
    LentVector<int> lentUnits;
    std::vector<int>& units = *lentUnits;
    const bool chained = MsgUnitList(q, des, units);
    const auto at = std::find(units.begin(), units.end(), unit);
    const bool placed = chained && (unit == kNoLink ? offset == 0 : at != units.end()) && offset >= 0 &&
                        offset <= kUnitDataSize;
    const int64_t room = !placed || unit == kNoLink
                             ? 0
                             : static_cast<int64_t>(units.end() - at) * kUnitDataSize - offset;
    if (!placed || static_cast<int64_t>(data.size()) > room) {
        ErrHere(3);
        WriteSysLog("RcvQ[%d] MsgDes[%d] data beyond its units", rcvQIdx, desIdx);
        return -2;
    }
    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    DiskRun run(dataFd);
    const auto writeFailed = [&] {
        // The write position is unchanged: a retry rewrites the same units.
        if (NoRoomNow(errno)) return kRcvNoRoom;
        ErrHere(kErrFileWrite);
        WriteSysLog("RcvQ[%d] MsgDes[%d] saved to disk error", rcvQIdx, desIdx);
        return -2;
    };
    const bool stored = Place(q, unit, offset, data, [&](int u, int off, std::span<const char> piece) {
        return q.disk ? run.Add(u, off, piece, q.heads[u]) : CopyToUnit(q, u, off, piece);
    });
    if (!stored || !run.Flush()) return writeFailed();
    des.Rcv.WriteUnitIndex = unit;
    des.Rcv.WriteOffset = offset;
    return 0;
}

RcvWriteMark MarkRcvWrite(int rcvQIdx, int desIdx) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return {};
    const MsgDes& des = q.des[desIdx];
    RcvWriteMark mark{des.Rcv.WriteUnitIndex, des.Rcv.WriteOffset};
    if (des.udtype == kUdFile)
        if (const int fd = MsgFileFd(QueSide::Rcv, rcvQIdx, desIdx, des.FileFp); fd >= 0)
            mark.fileEnd = lseek(fd, 0, SEEK_CUR);
    return mark;
}

bool RewindRcvWrite(int rcvQIdx, int desIdx, const RcvWriteMark& mark) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return false;
    MsgDes& des = q.des[desIdx];
    if (des.Status != kMsgReceiving) return false;
    if (des.udtype == kUdFile) {
        const int fd = MsgFileFd(QueSide::Rcv, rcvQIdx, desIdx, des.FileFp);
        if (fd < 0 || mark.fileEnd < 0 || !CutBack(fd, static_cast<off_t>(mark.fileEnd))) {
            ErrHere(kErrFileWrite);
            WriteSysLog("RcvQ[%d] MsgDes[%d]: received file not set back to %lld", rcvQIdx, desIdx,
                        static_cast<long long>(mark.fileEnd));
            return false;
        }
    }
    // The units keep the bytes: written again, they come out the same.
    des.Rcv.WriteUnitIndex = mark.unit;
    des.Rcv.WriteOffset = mark.offset;
    return true;
}

int FindRcvMsgById(int rcvQIdx, const char* srcNode, const ZORMSG_ID* msgId) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    if (!lock.held() || srcNode == nullptr || msgId == nullptr || !GetRcvQueue(rcvQIdx, q)) return -1;
    std::vector<int> receiving;
    if (!DesList(q, q.q->RcvMsgsLinkHandle, receiving)) return -1;
    if (receiving.empty()) return -2;
    for (int i : receiving) {
        const MsgDes& des = q.des[i];
        if (std::memcmp(&des.MsgId, msgId, sizeof(ZORMSG_ID)) == 0 &&
            std::strncmp(des.SrcNode, srcNode, kNodeNameSize) == 0)
            return i;
    }
    return -1;
}
