/*
 * Opens the files of the send queues in use and of the disk receive queues, stopping at the first
 * failure and closing everything again, so that the start has either all of them or none.
 */
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/segments.h"
#include "psbroker/broker_loop.h"

namespace {

bool OpenPair(QueSide side, int idx, const char* dataPath) {
    // Both descriptors must be valid; the log line names the data file whichever of them failed.
    if (QueDataFd(side, idx) >= 0 && QueDesFd(side, idx) >= 0) return true;
    ErrHere(kErrSystem);
    WriteSysLog("OpenFile [%s] err", dataPath);
    return false;
}

}  // namespace

int OpenQueDataFiles() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr) return -1;
    bool ok = true;
    for (int s = 0; ok && s < msg.Head->SndQueNum; ++s)
        if (msg.SndQ[s].InUse == 1) ok = OpenPair(QueSide::Snd, s, msg.SndQ[s].DataFile);
    for (int r = 0; ok && r < msg.Head->RcvQueNum; ++r) {
        RcvQueue q;
        if (GetRcvQueue(r, q) && q.disk) ok = OpenPair(QueSide::Rcv, r, q.q->DataFile);
    }
    if (!ok) CloseAllQueFiles();
    return ok ? 0 : -1;
}

void CloseQueDataFiles() { CloseAllQueFiles(); }
