// AQCMD_APDEAD: the monitor tells that an application died. What the kernel
// handed out to it and it never took goes back to its queues.
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/requests_common.h"
#include "kernel/requests/requests_seams.h"
#include "node/log.h"

void HandleApDead(const APP_QUE& request) {
    std::int32_t prgId = -1;
    if (const PrgRgsRow* row = RgsRow(request.RgsLoc); row != nullptr) {
        SemHold tables(kSemPrgTbl);
        prgId = row->SvrNo;
    }
    if (DbgHere())
        WriteDbgLog(2, kDbgQout, "Handle_QOUT_msg: AQCMD_APDEAD, Idx=%d, loc=%d", prgId, request.RgsLoc);
    ZorReport report;
    FillReport(&report, kRptApDead, prgId, request.RgsLoc);
    PutZorReport(&report);
    const MsgShmView& msg = View().Msg;
    const int queues = msg.Head != nullptr ? msg.Head->RcvQueNum : 0;
    for (int q = 0; q < queues; ++q) ReturnGoneReaders(q);
}
