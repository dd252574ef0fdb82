// Ending a message of a send queue: its files, its units, its descriptor.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/removal_rule.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sent_file.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"
#include "node/prgtbl_apisec.h"

namespace {

constexpr size_t kExitEndingLen = 4;  // the message exit's ending
constexpr const char* kCryptEnding = ".crp";
constexpr const char* kCompressEnding = ".Z";

void Remove(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        ErrHere(kErrFileWrite);
        WriteSysLog("EndSending: remove [%s] error", path.c_str());
    }
}

// The application's own file behind a sent file whose name carries the
// endings the client API added: the exit's, then ".crp", then ".Z", each
// taken off only where the message says it was added. Empty when the name
// does not end as it should (nothing of the application's is touched then).
std::string OwnFile(std::string sent, const MsgDes& des, bool apiSec) {
    if (apiSec) {
        if (sent.size() <= kExitEndingLen) return {};
        sent.resize(sent.size() - kExitEndingLen);
    }
    const std::pair<int32_t, const char*> endings[] = {{des.CryptFlag, kCryptEnding},
                                                       {des.CompressFlag, kCompressEnding}};
    for (const auto& [flag, ending] : endings) {
        if (flag != 1) continue;
        if (!EndsWith(sent, ending)) return {};
        sent.resize(sent.size() - std::strlen(ending));
    }
    return sent;
}

// The files of an ended file message, by its outcome. des: the message as it
// was before its descriptor was freed; its first unit is still linked.
void EndFiles(const SndQueue& q, int i, MsgDes des, int outcome) {
    EndSentFile(q.idx, i);
    CloseMsgFile(QueSide::Snd, q.idx, i, des.FileFp);
    char buffer[kFilePathSize + kUnitDataSize];
    if (GetFNameInUnitData(q.idx, i, buffer, 0) != 0) return;
    const std::string sent = buffer;
    const bool apiSec = CheckSndQApiSec(des.QueName) != 0;
    TempFileMarks marks;
    marks.CompressFlag = des.CompressFlag;
    marks.CryptFlag = des.CryptFlag;
    marks.BigPktFlag = des.BigPktFlag;
    marks.exitCopy = (des.FuncFlag & 1) != 0 || apiSec;
    marks.srcNode.assign(des.SrcNode, strnlen(des.SrcNode, sizeof des.SrcNode));
    marks.msgId = des.MsgId;
    if (outcome == kSndDelivered && des.RemoveFlag == 1 && des.BigPktFlag != 1) {
        // Delivered with RemoveFlag: the message moved the file.
        Remove(sent);
        if (apiSec || des.CryptFlag == 1 || des.CompressFlag == 1)
            if (const std::string own = OwnFile(sent, des, apiSec); !own.empty()) Remove(own);
    } else if (KernelMayRemove(sent, marks)) {
        // The client API's temporary copy.
        Remove(sent);
    }
}

// Where a descriptor stood: its list and the descriptor ahead of it.
struct ListPlace {
    LinkHead* list = nullptr;
    int prev = kNoLink;
};

// Takes the descriptor off the list its status names; its place, or no
// list when it is not on it.
ListPlace Unlist(SndQueue& q, int priorOrEntry, int i) {
    MsgDes& des = q.des[i];
    LinkHead* list = nullptr;
    if (des.Status == kMsgTxPut) {
        Trans_Info_Tbl* row = TransRow(des.TxId);
        if (row != nullptr && priorOrEntry >= 0 && priorOrEntry < kTransPutEntries)
            list = &row->Put[priorOrEntry].SndMsgLinkHead;
    } else if (q.ValidPrior(priorOrEntry)) {
        PriorityDes& prio = q.prio[priorOrEntry];
        if (des.Status == kMsgWaiting) list = &prio.WaitingMsgs;
        if (des.Status == kMsgSending) list = &prio.SndingMsgs;
        if (des.Status == kMsgWaitRes) list = &prio.WaitResMsgs;
    }
    const int prev = des.Prev;
    if (list == nullptr || list->Limit > q.desCount || DoubleLinkRemoveByIndex(q.des, list, i) != i) {
        ErrHere(3);
        WriteSysLog("EndSending: SndQ[%d] MsgDes[%d] not on its list, Status = %d, index = %d", q.idx, i,
                    des.Status, priorOrEntry);
        return {};
    }
    return {list, prev};
}

}  // namespace

int EndSending(int sndQIdx, int priorOrEntry, int msgIdx, int outcome, int /*inMemory*/) {
    SemHold lock(kSemSndQue);
    if (!lock.HeldOrLog("EndSending")) return -1;
    SndQueue q;
    if (!GetSndQueue(sndQIdx, q) || !q.ValidDes(msgIdx)) return -1;
    MsgDes& des = q.des[msgIdx];
    const int desFd = q.disk ? QueDesFd(QueSide::Snd, sndQIdx) : -1;
    if (q.disk && desFd < 0) return -1;
    const ListPlace place = Unlist(q, priorOrEntry, msgIdx);
    if (place.list == nullptr) return -1;

    // The unit list's geometry comes from the queue, whatever the shared
    // head says.
    LinkHead& units = des.UnitsLinkHandle;
    if (q.disk) {
        units.Limit = q.unitCount;
        units.Size = kDataFileUnitHeadSize;
        units.Ptr = 0;
    } else {
        units.Limit = q.UnitPool();
        units.Size = kDataUnitSize;
        units.Ptr = kDataUnitLinkOffset;
    }
    // The stored descriptor goes first: a restart then finds the message
    // whole, its files with it, or not at all. The files follow from a copy
    // of it; the units keep their bytes, as whoever takes them next writes
    // them whole before a descriptor names them.
    const MsgDes ended = des;
    if (FreeMsgDes(desFd, &q.q->FreeMsgLinkHead, q.des, msgIdx) != 0) {
        WriteSysLog("EndSending: SndQ[%d] MsgDes[%d] still stored; it stays on its list with its files and units.",
                    sndQIdx, msgIdx);
        // Back where it stood, so that the message is as it was, to be ended
        // again later.
        q.InsertAfter(*place.list, place.prev, msgIdx);
        return -1;
    }
    if (ended.udtype == kUdFile) EndFiles(q, msgIdx, ended, outcome);
    const int freed = q.disk ? ReturnMsgUnitHeads(q.des, msgIdx, q.heads, &q.q->FreeFileIdxLinkHead)
                             : FreeMsgUnits(q.des, msgIdx, -1, q.heads, &q.q->FreeFileIdxLinkHead,
                                            View().Api.SndBuf, View().Api.FreeSndBuf);
    const int result = freed == 0 ? 0 : -1;
    if (outcome != kSndRolledBack && q.q->MsgNum > 0 && --q.q->MsgNum == 0) LeaveSndWinWorkList(sndQIdx);
    return result;
}
