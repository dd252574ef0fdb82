// Storing a local put or a publication into a receive queue.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/filenames.h"
#include "node/lent_vector.h"
#include "node/log.h"

namespace {

// The descriptor words of a message stored into a receive queue.
void FillDes(int d, const ZORMSG_INFO& info, RcvQueue& q, bool inTx, int slot) {
    MsgDes& des = q.des[d];
    des.udtype = info.MsgType == FILE_MSG ? kUdFile : kUdBuffer;
    des.EventType = -1;
    StampRcvMsg(q, d, info);
    des.Log = q.rec->QueSaveMode;
    // A zero size makes ReLoadRcvQue count a file message as complete, whatever the length of its
    // file.
    des.MsgSize = 0;
    des.MsgReqTime = 1;
    des.Rcv.SndBlkSize = 1;
    // TxId and Status go together: the reload uses the slot in TxId to find the transaction row
    // whose put list a kMsgTxPut message rejoins, while -1 marks a message that no transaction
    // holds.
    des.TxId = inTx ? slot : -1;
    des.Status = inTx ? kMsgTxPut : kMsgReady;
}

// What the file step of a local file message did, so that a later failure
// can take it back: the receive directory keeps no orphan and the sender
// loses no file.
struct FileStep {
    // None means there is nothing to take back. It also covers a file that was already lying at
    // its target, so a later failure leaves that file alone.
    enum class Kind { None, Moved, Copied } kind = Kind::None;
    std::string source, target;

    // Reverses whichever step was recorded: a moved file goes back to its source name, a copy is
    // deleted. The kind is reset afterwards, so a second call does nothing.
    void Undo() {
        // The move back does not replace a file that has meanwhile appeared under the source name;
        // the message's file then stays at the target and the failure is logged.
        if (kind == Kind::Moved && MoveFileNoReplace(target, source) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("SndMsgToRcvQue: cannot move [%s] back to [%s]", target.c_str(), source.c_str());
        }
        if (kind == Kind::Copied) unlink(target.c_str());
        kind = Kind::None;
    }
};

// The file names of a local file message: moves or copies the source into
// the receive-file directory under the target name and returns the target.
// -1, logged, on failure (nothing moved then).
int PlaceFile(const ZORMSG_INFO& info, std::string content, std::string& target, FileStep& step) {
    char source[kUnitDataSize + 1];
    char name[kFilePathSize];
    if (ParseFileNames(content.data(), static_cast<int>(content.size()), source, name, nullptr) != 0 ||
        source[0] == '\0' || name[0] == '\0') {
        ErrHere(3);
        WriteSysLog("SndMsgToRcvQue: bad file names [%s]", content.c_str());
        return -1;
    }
    // The target names a place in the receive directory: it must stay inside.
    if (CheckPeerFileName(name) != 0) {
        ErrHere(3);
        WriteSysLog("SndMsgToRcvQue: refused target file name [%s]", name);
        return -1;
    }
    // A relative source is taken from the node's send directory, a full path as it stands.
    std::string src = source;
    if (!IsFullPath(source)) src = JoinPath(Env().SndFilesDir, source);

    const std::string& dir = Env().RcvFilesDir;
    if (PrepareDir(dir.c_str(), name) != 0) {
        ErrHere(3);
        WriteSysLog("PrepareDir [%s] fail", name);
        return -1;
    }
    const std::string dest = RcvFilePath(dir, name);
    // Set before the check for a taken name, because the return for a file already in place must
    // hand the target name back too.
    target = name;
    std::error_code ec;
    if (PathTaken(dest)) {
        // The application named the file where it already lies.
        if (std::filesystem::equivalent(src, dest, ec)) return 0;
        // Reached when the target is another file, and also when the comparison itself fails,
        // since equivalent then returns false through ec.
        ErrHere(kErrFileExists);
        WriteSysLog("file [%s] already exist", dest.c_str());
        return -1;
    }
    if (info.RemoveFileFlag == 1 || info.BigPktFlag == 1) {
        if (MoveFileNoReplace(src, dest) != 0) {
            // errno is read straight after the move, before the error and log calls can change it.
            // EEXIST is still possible here, as the name may have been taken since the check
            // above.
            const bool exists = errno == EEXIST;
            ErrHere(exists ? kErrFileExists : kErrFileWrite);
            if (exists)
                WriteSysLog("file [%s] already exist", dest.c_str());
            else
                WriteSysLog("fail to write [%s]", dest.c_str());
            return -1;
        }
        // Recorded only once the move has succeeded, so that Undo cannot touch a file this call
        // did not place.
        step = {FileStep::Kind::Moved, src, dest};
    } else {
        if (FileCopy(src.c_str(), dest.c_str()) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("fail to copy [%s] to [%s]", src.c_str(), dest.c_str());
            return -1;
        }
        step = {FileStep::Kind::Copied, src, dest};
    }
    return 0;
}

// A given-back file message names its received file, which must still lie
// in the receive-file directory: it is kept in place, never moved or copied.
int KeepFileInPlace(std::string content) {
    // The name ends at the first zero byte, if there is one: "a.dat" followed by two zero bytes
    // becomes the five characters that are checked below.
    content.resize(strnlen(content.data(), content.size()));
    if (content.empty() || !IsSafePeerFileName(content) ||
        !PathTaken(RcvFilePath(Env().RcvFilesDir, content))) {
        ErrHere(3);
        WriteSysLog("SndMsgToRcvQue: given-back file [%s] is not in the receive directory", content.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

// Takes a descriptor, places the file if there is one, stores the data and then the descriptor,
// and only then links the message, all under the queue semaphore. Returns 0 when stored, -2 when
// data units run out, -3 when no descriptor is free, -4 when the transaction cannot take the
// message, and -1 for other failures.
int SndMsgToRcvQue(int rcvQIdx, APP_QUE* request, ZORMSG_INFO* info, const char* data, int length,
                   int inMemory) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("SndMsgToRcvQue")) return -1;
    RcvQueue q;
    if (request == nullptr || info == nullptr || !GetRcvQueue(rcvQIdx, q)) return -1;
    // The caller's buffer is used only for a Disk queue; a Buff queue takes the request's chain
    // even when inMemory is 1.
    const bool memData = inMemory == 1 && q.disk;
    // A message given back after its reader died goes back to the front,
    // with its received file where it lies.
    const bool givenBack = request->Command == AQCMD_GIVEBACK && !memData;
    // A given-back message is ready at once, so the request's transaction flag is ignored for it.
    const bool inTx = request->TxFlag == kTxFlagInTx && !givenBack;
    Trans_Info_Tbl* tx = inTx ? TransRow(request->RgsLoc) : nullptr;
    if (inTx && tx == nullptr) {
        ErrHere(3);
        WriteSysLog("SndMsgToRcvQue: bad transaction slot %d", request->RgsLoc);
        return -1;
    }

    // The data: the request's chain, or the caller's buffer.
    LinkHead chain{};
    LentVector<int> lentUnits;
    std::vector<int>& chainUnits = *lentUnits;
    const ApiShmView& api = View().Api;
    if (memData) {
        if (length < 0 || (length > 0 && data == nullptr)) {
            ErrHere(3);
            WriteSysLog("SndMsgToRcvQue: bad data length %d", length);
            return -1;
        }
    } else if (!SndBufChain(*request, chain, chainUnits)) {
        ErrHere(3);
        WriteSysLog("SndMsgToRcvQue: bad SndBuf chain, head=%d num=%d", request->bufHead, request->bufNum);
        return -1;
    }

    // Set before the record is copied into the first unit or written with the data, so the stored
    // information carries the queue's save mode.
    info->LogFlag = static_cast<char>(q.rec->QueSaveMode);
    // From here on the descriptor is off the free list, so every later failure has to leave
    // through fail; the plain returns above have nothing to give back.
    const int d = TakeFreeDes(q);
    if (d < 0) return -3;
    MsgDes& des = q.des[d];
    FillDes(d, *info, q, inTx, request->RgsLoc);
    const bool fileMsg = des.udtype == kUdFile;
    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, rcvQIdx) : -1;
    FileStep fileStep;
    bool desWritten = false;
    // Units are released first, while the descriptor still holds their list, then the descriptor,
    // then the file step. unitsTaken is false as long as no units have been attached.
    auto fail = [&](int code, bool unitsTaken) {
        if (unitsTaken) ReleaseUnits(q, d, dataFd);
        FreeTakenDes(desFd, &q.q->FreeMsgsLinkHandle, q.des, d, desWritten);
        fileStep.Undo();
        return code;
    };

    // A file message keeps only its target name, in one unit.
    const int units = memData ? ChainUnits(length, false) : fileMsg ? 1 : static_cast<int>(chainUnits.size());
    // Checked before the file step, so a full queue moves no file. It also gives the chain paths
    // their -2, as a failed MoveUnitsToFile is reported as -1; the memory path learns of a lack of
    // units from zcli_MoveDataToFile.
    if (!memData && LinkHeadGetNum(&q.q->FreeDataUnitsLinkHandle) < units) {
        ErrHere(2);
        WriteSysLog("no space in [%s] RcvDataUnit(Head)", q.rec->QueRcvName);
        return fail(-2, false);
    }
    if (q.disk && (dataFd < 0 || desFd < 0)) return fail(-1, false);

    std::string content;
    DataUnit* first = memData ? nullptr : &api.SndBuf[chainUnits.front()];
    if (!memData) {
        // The information travels in the first unit: it takes the save mode.
        // The caller's record stays the one decided on.
        std::memmove(first->data, info, kZorMsgInfoSize);
    }
    if (fileMsg && givenBack) {
        if (KeepFileInPlace(std::string(first->data + kZorMsgInfoSize,
                                        static_cast<size_t>(first->Len - kZorMsgInfoSize))) != 0)
            return fail(-1, false);
    } else if (fileMsg) {
        content = memData ? std::string(data, static_cast<size_t>(length))
                          : std::string(first->data + kZorMsgInfoSize,
                                        static_cast<size_t>(first->Len - kZorMsgInfoSize));
        std::string target;
        if (PlaceFile(*info, content, target, fileStep) != 0) return fail(-1, false);
        if (memData) {
            content = target;
        } else {
            // The rest of the unit is cleared so that nothing of the source name is stored. Len
            // counts the information and the bare name: a target of 8 characters gives
            // kZorMsgInfoSize + 8.
            std::memset(first->data + kZorMsgInfoSize, 0, kUnitDataSize - kZorMsgInfoSize);
            std::memcpy(first->data + kZorMsgInfoSize, target.data(), target.size());
            first->Len = kZorMsgInfoSize + static_cast<int32_t>(target.size());
        }
    }

    if (!q.disk) {
        if (!TakeUnits(q, des, units)) {
            ErrHere(2);
            WriteSysLog("no space in [%s] RcvDataUnit(Head)", q.rec->QueRcvName);
            return fail(-2, false);
        }
        int32_t u = des.UnitsLinkHandle.Head;
        // The source runs by position in chainUnits, the destination by its Next links. With
        // source units 7 and 3 and queue units 4 and 9, unit 7 is copied to 4 and unit 3 to 9. A
        // file message copies its first unit only.
        for (int k = 0; k < units; ++k, u = q.units[u].Next) {
            const DataUnit& from = api.SndBuf[chainUnits[static_cast<size_t>(k)]];
            std::memcpy(q.units[u].data, from.data, kUnitDataSize);
            q.units[u].Len = from.Len;
        }
    } else if (memData) {
        const char* bytes = fileMsg ? content.data() : data;
        const int n = fileMsg ? static_cast<int>(content.size()) : length;
        const int rc = zcli_MoveDataToFile(dataFd, &des, &q.q->FreeDataUnitsLinkHandle, q.heads, info, bytes, n);
        // Units may already be attached when space runs out part way, so they are released here,
        // unlike after the checks above.
        if (rc == -2) {
            ErrHere(2);
            WriteSysLog("no space in [%s] RcvDataUnit(Head)", q.rec->QueRcvName);
            return fail(-2, true);
        }
        if (rc != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("SndMsgToRcvQue: MoveDataToFile error, filename=[%s].", q.q->DataFile);
            return fail(-1, true);
        }
    } else if (MoveUnitsToFile(dataFd, &des, std::span(chainUnits).first(static_cast<size_t>(units)),
                               &q.q->FreeDataUnitsLinkHandle, q.heads, api.SndBuf) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("SndMsgToRcvQue: MoveDataToFile error, filename=[%s].", q.q->DataFile);
        return fail(-1, true);
    }
    // The descriptor is written after its data, so a stored descriptor does not name units that
    // are still unwritten, and before linking, so a message of a Disk queue is on file before it
    // can be handed out.
    if (q.disk && WriteMsgToFile(desFd, &des, d) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("SndMsgToRcvQue: WriteMsgToFile error, filename=[%s].", q.q->MsgDesFile);
        return fail(-1, true);
    }
    desWritten = true;

    if (inTx) {
        // The message waits on the transaction's put list, not on the ready list, and so is
        // neither entered nor offered as ready below.
        const int e = ClaimTransPut(*tx, rcvQIdx, kTransRcvQue, q.desCount);
        if (e < 0 || DoubleLinkAddToTail(q.des, &tx->Put[e].SndMsgLinkHead, d) != d) {
            ErrHere(2);
            WriteSysLog("no space in Snd Trans_Info_Tbl[%d].", request->RgsLoc);
            return fail(-4, true);
        }
    } else if ((givenBack ? DoubleLinkAddToHead(q.des, &q.q->ReadyMsgsLinkHandle, d)
                          : DoubleLinkAddToTail(q.des, &q.q->ReadyMsgsLinkHandle, d)) != d) {
        ErrHere(3);
        WriteSysLog("SndMsgToRcvQue: Move RcvQ[%d] Link error", rcvQIdx);
        return fail(-1, true);
    }
    if (!inTx) ReadyEntered(q, d);

    // The chain is released only after the message is linked; on the failures above it stays with
    // the request. A failed release is logged but still returns 0, because the message is already
    // in the queue.
    if (!memData && ReleaseSndBufChain(*request) != 0) {
        ErrHere(3);
        WriteSysLog("SndMsgToRcvQue: SndBuf chain not released, head=%d", request->bufHead);
    }
    if (!inTx) OfferReadyMsg(q, d, "SndMsgToRcvQue CheckMsgGetor");
    return 0;
}
