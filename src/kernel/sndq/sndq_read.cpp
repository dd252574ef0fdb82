// Reading a stored message while the send scheduler sends it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kernel/kernel_trace.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "kernel/sndq/sent_file.h"
#include "node/log.h"

namespace {

// The units of a buffer message read ahead of its blocks: a message kept on
// disk is read a run of units at a time, not a block at a time, so that its
// blocks cost one read between them. The units of a message being sent do
// not change; a message starting to be read drops what was read of the
// message that had its descriptor before.
struct UnitsAhead {
    int sndQIdx = -1;
    int msgIdx = -1;
    std::vector<int> chain;       // the units read, in chain order
    std::vector<DataUnit> units;  // and their contents
    std::size_t next = 0;         // the first of them not yet taken
    int64_t after = -1;           // the unit after the last one read, -1 none
    std::uint64_t used = 0;       // when it was last taken from

    bool Of(int q, int i) const { return sndQIdx == q && msgIdx == i; }
    std::size_t Left() const { return chain.size() - next; }
    void Drop() {
        sndQIdx = msgIdx = -1;
        chain.clear();
        next = 0;
        after = -1;
    }
};

// Units read at once: a 64 KiB message and its information in one read.
constexpr int kUnitsAhead = 72;
// Messages read ahead at a time: the priorities and windows taking turns
// each keep theirs.
constexpr std::size_t kMessagesAhead = 8;

std::array<UnitsAhead, kMessagesAhead>& AheadSet() {
    thread_local std::array<UnitsAhead, kMessagesAhead> set;
    return set;
}

// The units read ahead of message i, or the entry least recently used.
UnitsAhead& AheadFor(int sndQIdx, int msgIdx) {
    thread_local std::uint64_t clock = 0;
    std::array<UnitsAhead, kMessagesAhead>& set = AheadSet();
    UnitsAhead* pick = &set[0];
    for (UnitsAhead& ahead : set) {
        if (ahead.Of(sndQIdx, msgIdx)) {
            pick = &ahead;
            break;
        }
        if (ahead.used < pick->used) pick = &ahead;
    }
    pick->used = ++clock;
    return *pick;
}

void DropUnitsAhead(int sndQIdx, int msgIdx) {
    for (UnitsAhead& ahead : AheadSet())
        if (ahead.Of(sndQIdx, msgIdx)) ahead.Drop();
}

// The units of a run, in chain order.
bool ReadUnits(const SndQueue& q, int dataFd, std::span<const int> chain, std::span<DataUnit> out) {
    if (q.disk) return ReadUnitsAt(dataFd, chain, {q.heads, static_cast<size_t>(std::max(q.unitCount, 0))}, out);
    for (size_t k = 0; k < chain.size(); ++k)
        if (!ReadSndUnit(q, chain[k], dataFd, out[k])) return false;
    return true;
}

// Reads the chain of message i from unit `from` on into ahead: at least
// `want` units (fewer at the message's end), on disk up to kUnitsAhead.
// False on a read error or a chain that leaves the queue's units.
bool ReadAhead(UnitsAhead& ahead, const SndQueue& q, int i, int dataFd, int64_t from, int want) {
    ahead.Drop();
    const int most = q.disk ? std::max(want, kUnitsAhead) : want;
    int64_t unit = from;
    for (; unit >= 0 && static_cast<int>(ahead.chain.size()) < most; unit = q.UnitNext(static_cast<int>(unit))) {
        if (unit >= q.UnitPool()) {
            ahead.Drop();
            return false;
        }
        ahead.chain.push_back(static_cast<int>(unit));
    }
    ahead.units.resize(ahead.chain.size());
    if (!ReadUnits(q, dataFd, ahead.chain, ahead.units)) {
        ahead.Drop();
        return false;
    }
    ahead.sndQIdx = q.idx;
    ahead.msgIdx = i;
    ahead.after = unit;
    return true;
}

// Whether the next n units of the message from unit `at` on are read already.
bool HaveAhead(const UnitsAhead& ahead, int64_t at, int n) {
    return ahead.next < ahead.chain.size() && ahead.chain[ahead.next] == at &&
           (ahead.Left() >= static_cast<std::size_t>(n) || ahead.after < 0);
}

// Opens the file a file message sends and measures it. 0 or -1 (logged).
int OpenSentFile(const SndQueue& q, int i) {
    MsgDes& des = q.des[i];
    char path[kFilePathSize + kUnitDataSize];
    if (GetFNameInUnitData(q.idx, i, path, 0) != 0) return -1;
    const int fd = Zor_open(path, O_RDONLY);
    if (fd < 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog("fopen file[%s] error", path);
        return -1;
    }
    const int64_t size = Zor_lseek64(fd, 0, SEEK_END);
    if (size < 0 || Zor_lseek64(fd, 0, SEEK_SET) != 0) {
        close(fd);
        ErrHere(kErrFileSeek);
        WriteSysLog("fseek file[%s] error", path);
        return -1;
    }
    des.FileFp = KeepMsgFile(QueSide::Snd, q.idx, i, fd);
    if (des.FileFp < 0) return -1;
    des.MsgSize = size;
    des.Snd.ReadLoc = 0;
    StartSentFile(q.idx, i, des.FileFp, fd, size);
    return 0;
}

// Reading starts at the message's beginning: a file message opens and
// measures its file, a buffer message reads from its first unit.
int ReadFromStart(const SndQueue& q, int i) {
    DropUnitsAhead(q.idx, i);
    if (q.des[i].udtype == kUdFile) return OpenSentFile(q, i);
    q.des[i].Snd.ReadLoc = q.des[i].UnitsLinkHandle.Head;
    return 0;
}

}  // namespace

int GetFirstWaitingMsg(int sndQIdx, int priorIdx) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    if (!lock.HeldOrLog("GetFirstWaitingMsg") || !GetSndQueue(sndQIdx, q) || !q.ValidPrior(priorIdx))
        return -1;
    const int head = q.prio[priorIdx].WaitingMsgs.Head;
    return q.ValidDes(head) ? head : -1;
}

std::vector<int> SendingMsgs(int sndQIdx, int priorIdx) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    std::vector<int> out;
    if (!lock.HeldOrLog("SendingMsgs") || !GetSndQueue(sndQIdx, q) || !q.ValidPrior(priorIdx)) return out;
    // Bounded by the queue's descriptors: a damaged link cannot loop.
    for (int d = q.prio[priorIdx].SndingMsgs.Head; q.ValidDes(d) && std::ssize(out) < q.desCount; d = q.des[d].Next)
        out.push_back(d);
    return out;
}

int BeginSending(int sndQIdx, int priorIdx, int msgIdx) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    if (!lock.HeldOrLog("BeginSending") || !GetSndQueue(sndQIdx, q) || !q.ValidPrior(priorIdx) ||
        !q.ValidDes(msgIdx))
        return -1;
    MsgDes& des = q.des[msgIdx];
    PriorityDes& prio = q.prio[priorIdx];
    if (des.Status != kMsgWaiting || MoveListNode(q.des, msgIdx, &prio.WaitingMsgs, &prio.SndingMsgs) != 0) {
        ErrHere(3);
        WriteSysLog("Move SndQ[%d] Link error", sndQIdx);
        return -1;
    }
    des.Snd.SentAllFlag = 0;
    // Stored as sending with its request pair, before its first block
    // leaves: until then a restart finds it waiting, which it still is.
    des.Status = kMsgSending;
    return ReadFromStart(q, msgIdx);
}

int ReturnToWaiting(int sndQIdx, int priorIdx, int msgIdx) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    if (!lock.HeldOrLog("ReturnToWaiting") || !GetSndQueue(sndQIdx, q) || !q.ValidPrior(priorIdx) ||
        !q.ValidDes(msgIdx) || q.des[msgIdx].Status != kMsgSending ||
        !q.OnList(q.prio[priorIdx].SndingMsgs, msgIdx))
        return -1;
    MsgDes& des = q.des[msgIdx];
    PriorityDes& prio = q.prio[priorIdx];
    // Stored as waiting before anything moves: a write that fails leaves the
    // message being sent, in its list and its slot, to be returned later.
    const MsgDes sending = des;
    des.Snd.SentAllFlag = 0;
    des.MsgReqTime = des.MsgReqId = -1;
    const int desFd = q.disk ? QueDesFd(QueSide::Snd, sndQIdx) : -1;
    if (SetStatus(desFd, &des, msgIdx, kMsgWaiting) != 0) {
        des = sending;
        ErrHere(kErrFileWrite);
        WriteSysLog("ReturnToWaiting: SetStatus SndQ[%d] MsgDes[%d] error, it stays being sent", sndQIdx, msgIdx);
        return -1;
    }
    DoubleLinkRemoveByIndex(q.des, &prio.SndingMsgs, msgIdx);
    // Back in the order it was stored: behind the last waiting message stored
    // before it (the walk bounded by the descriptors, so a damaged link
    // cannot loop).
    const auto before = [&](int other) {
        const MsgDes& o = q.des[other];
        return o.BegTime < des.BegTime || (o.BegTime == des.BegTime && o.BegSeq < des.BegSeq);
    };
    int prev = kNoLink;
    for (int d = prio.WaitingMsgs.Head, seen = 0; q.ValidDes(d) && before(d) && seen < q.desCount;
         d = q.des[d].Next, ++seen)
        prev = d;
    q.InsertAfter(prio.WaitingMsgs, prev, msgIdx);
    if (des.udtype == kUdFile) {
        EndSentFile(q.idx, msgIdx);
        CloseMsgFile(QueSide::Snd, q.idx, msgIdx, des.FileFp);
    }
    return 0;
}

int ResumeSending(int sndQIdx, int msgIdx) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    if (!lock.HeldOrLog("ResumeSending") || !GetSndQueue(sndQIdx, q) || !q.ValidDes(msgIdx)) return -1;
    if (q.des[msgIdx].Status != kMsgSending) return -1;
    // The stored read position and file handle belong to the kernel that
    // wrote them.
    return ReadFromStart(q, msgIdx);
}

int ReadMsgData(int sndQIdx, int msgIdx, std::span<char> buffer, int n) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    if (!lock.HeldOrLog("ReadMsgData") || !GetSndQueue(sndQIdx, q) || !q.ValidDes(msgIdx)) return -1;
    MsgDes& des = q.des[msgIdx];
    const int dataFd = q.disk ? QueDataFd(QueSide::Snd, sndQIdx) : -1;
    if (q.disk && dataFd < 0) return -1;
    // No more units than the caller's buffer holds.
    n = std::min<int64_t>(n, static_cast<int64_t>(buffer.size() / kUnitDataSize));

    if (des.udtype == kUdFile && des.Snd.ReadLoc == 0) {
        DataUnit first;
        if (buffer.size() < kUnitDataSize || !ReadSndUnit(q, des.UnitsLinkHandle.Head, dataFd, first)) {
            ErrHere(kErrFileRead);
            WriteSysLog("ReadMsgData: ReadFile [%s] error", q.q->DataFile);
            return -1;
        }
        std::memcpy(buffer.data(), first.data, static_cast<size_t>(first.Len));
        des.Snd.ReadLoc = 1;
        return first.Len;
    }
    if (des.udtype == kUdFile) {
        SentFile* file = FindSentFile(sndQIdx, msgIdx, des.FileFp);
        const int64_t at = file == nullptr ? -1 : file->at;
        const int64_t want = std::clamp<int64_t>(des.MsgSize - at, 0, static_cast<int64_t>(n) * kUnitDataSize);
        const ssize_t got = at < 0 ? -1 : ReadSentFile(*file, buffer.first(static_cast<size_t>(want)));
        if (got != want) {
            ErrHere(kErrFileRead);
            WriteSysLog("ReadMsgData, fread error, Ret = %d, SndQIndex = %d, MsgDesIdx = %d, UnitNum = %d, "
                        "datalen = %d.",
                        static_cast<int>(got), sndQIdx, msgIdx, n, static_cast<int>(want));
            return -1;
        }
        return static_cast<int>(got);
    }

    if (n < 1) return 0;
    // The block's units follow their chain in memory; the file is read for
    // their data only, a run of blocks at a time.
    const int64_t from = des.Snd.ReadLoc;
    UnitsAhead& ahead = AheadFor(sndQIdx, msgIdx);
    if (!(ahead.Of(sndQIdx, msgIdx) && HaveAhead(ahead, from, n)) &&
        !ReadAhead(ahead, q, msgIdx, dataFd, from, n)) {
        ErrHere(kErrFileRead);
        WriteSysLog("ReadMsgData: ReadFile [%s] error", q.q->DataFile);
        return -1;
    }
    const std::size_t take = std::min(ahead.Left(), static_cast<std::size_t>(n));
    int copied = 0;
    for (std::size_t k = ahead.next; k < ahead.next + take; ++k) {
        const DataUnit& unit = ahead.units[k];
        std::memcpy(buffer.data() + copied, unit.data, static_cast<size_t>(unit.Len));
        copied += unit.Len;
    }
    ahead.next += take;
    const int64_t unit = ahead.next < ahead.chain.size() ? ahead.chain[ahead.next] : ahead.after;
    if (unit < 0 && static_cast<int>(take) < n && DbgHere())
        WriteDbgLog(4, kDbgSndRead, "ReadMsgData: no < 0, i=%d, SndQIdx=%d, MsgDesIdx=%d, UnitNum=%d. ",
                    static_cast<int>(take), sndQIdx, msgIdx, n);
    des.Snd.ReadLoc = unit < 0 ? -1 : unit;
    return copied;
}

int SetReadLoc(int sndQIdx, int msgIdx, int64_t v) {
    SemHold lock(kSemSndQue);
    SndQueue q;
    if (!lock.HeldOrLog("SetReadLoc") || !GetSndQueue(sndQIdx, q) || !q.ValidDes(msgIdx) || v < 0) return -1;
    MsgDes& des = q.des[msgIdx];
    if (des.udtype == kUdFile) {
        SentFile* file = FindSentFile(sndQIdx, msgIdx, des.FileFp);
        const int64_t offset = v == 0 ? 0 : (v - q.rec->QueSndBlkSize) * kUnitDataSize;
        if (file == nullptr || offset < 0) {
            ErrHere(kErrFileSeek);
            WriteSysLog("SetReadLoc: fseek error, SndQIdx=%d, MsgDesIdx=%d. ", sndQIdx, msgIdx);
            return -1;
        }
        file->at = offset;
        des.Snd.ReadLoc = v == 0 ? 0 : 1;
        return 0;
    }
    int64_t unit = des.UnitsLinkHandle.Head;
    const int pool = q.UnitPool();
    for (int64_t k = 0; k < v && k < pool && unit >= 0 && unit < pool; ++k)
        unit = q.UnitNext(static_cast<int>(unit));
    if (v >= pool || unit < 0 || unit >= pool) {
        ErrHere(3);
        WriteSysLog("SetReadLoc: no < 0, SndQIdx=%d, MsgDesIdx=%d. ", sndQIdx, msgIdx);
        return -1;
    }
    des.Snd.ReadLoc = unit;
    return 0;
}
