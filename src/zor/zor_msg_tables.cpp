// The message segment's first contents: the configuration's queue records,
// the transaction records and the run-time records of every receive and
// send queue, each with its slice of descriptors and units chained free.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "config/keshuser_schema.h"
#include "kernel/records/getter_records.h"
#include "kernel/records/trans_records.h"
#include "node/bufchain.h"
#include "node/log.h"
#include "node/msgdes.h"
#include "node/queuefile.h"
#include "node/segments.h"
#include "zor/zor_queues.h"
#include "zor/zor_tables.h"

namespace {

// Puts a queue file's path into its fixed field; false (logged) when the
// path does not fit.
bool SetFilePath(char (&field)[kFilePathSize], const char* prefix, const char* queue) {
    const std::string path = QueueFilePath(prefix, queue);
    // A path as long as the field is refused too, since its closing NUL would have no room.
    if (path.empty() || path.size() >= sizeof field) {
        ErrHere(3);
        WriteSysLog("MsgShmCreat: the file name of queue [%s] does not fit %d bytes, [%s].", queue,
                    kFilePathSize - 1, path.c_str());
        return false;
    }
    std::memcpy(field, path.c_str(), path.size() + 1);
    return true;
}

// Copies the configured send queues into the segment and gives each its own block of priority
// rows. It stops at the first queue whose priorities cannot be resolved, leaving the earlier rows
// written.
int CopySendQueues() {
    MsgShmView& m = View().Msg;
    const std::span<const SendQueueRecord> queues = SendQueues();
    for (std::size_t s = 0; s < queues.size(); ++s) {
        const std::vector<PriorRecord> priors = SendQueuePriors(queues[s]);
        if (priors.empty()) {
            ErrHere(3);
            WriteSysLog("MsgShmCreat: the priorities of send queue [%s] are wrong, num=%d.", queues[s].QueSndName,
                        queues[s].PriorNum);
            return -1;
        }
        const int first = static_cast<int>(s) * kPriorityRowsPerQueue;
        SendQueueRecord& q = m.SendQueue[s];
        q = queues[s];
        q.QueSaveMode = kSaveModeDisk;  // a send queue always keeps its messages in its files
        // The configured index pointed into the configuration's priority table; from here on it
        // points into the segment's. PriorNum changes as well: a queue configured with 0 gets the
        // three default priorities, and the later loops rely on that count.
        q.PriorIndex = first;
        q.PriorNum = static_cast<std::int32_t>(priors.size());
        std::copy(priors.begin(), priors.end(), &m.Prior[first]);
    }
    return 0;
}

// Compares the number of rows built with the header's count before copying. More rows would run
// past what the header announces, and fewer would leave rows that the later loops read unfilled.
int CopyReceiveQueues(const System& sys) {
    MsgShmView& m = View().Msg;
    const ReceiveQueueRows rcv = BuildReceiveQueueRows(sys);
    if (static_cast<std::int64_t>(rcv.Rows.size()) != m.Head->RcvQueNum) {
        ErrHere(3);
        WriteSysLog("MsgShmCreat: %zu receive queues, the header counts %d.", rcv.Rows.size(), m.Head->RcvQueNum);
        return -1;
    }
    std::copy(rcv.Rows.begin(), rcv.Rows.end(), m.RecvQueue);
    return 0;
}

// Prepares every transaction row the header counts, so that each starts out empty.
void InitTransRecords() {
    MsgShmView& m = View().Msg;
    auto* rows = reinterpret_cast<Trans_Info_Tbl*>(m.TransInfo);
    for (int i = 0; i < m.Head->TransNum; ++i) EmptyTransRow(rows[i]);
}

// Gives each receive queue consecutive slices of descriptors and data units and sets its lists
// empty. The three cursors advance by the configured sizes, so the slices never overlap as long as
// the rows stay unchanged after CopyReceiveQueues.
int InitReceiveQueues() {
    MsgShmView& m = View().Msg;
    const int sessions = m.Head->TransNum;
    std::int32_t desPtr = 0, diskPtr = 0, buffPtr = 0;
    for (int r = 0; r < m.Head->RcvQueNum; ++r) {
        const RecvQueueRecord& cfg = m.RecvQueue[r];
        RcvQ& q = m.RcvQTbl[r];
        // The getter list is bounded by the number of transaction rows, not by the queue's records
        // as the lists below are.
        LinkHeadInit(&q.ZorMsgGetorHandle, sessions, sizeof(ZorMsgGetor), 0);
        LinkHeadInit(&q.RcvMsgsLinkHandle, cfg.QueRecordNum, sizeof(MsgDes), 0);
        LinkHeadInit(&q.ReadyMsgsLinkHandle, cfg.QueRecordNum, sizeof(MsgDes), 0);
        LinkHeadInit(&q.HandedOutLinkHandle, cfg.QueRecordNum, sizeof(MsgDes), 0);
        NullLinkInit(&m.RcvMsgDes[desPtr], &q.FreeMsgsLinkHandle, cfg.QueRecordNum, sizeof(MsgDes), 0);
        q.MsgDesPtr = desPtr;
        desPtr += cfg.QueRecordNum;
        // Buffer queues and disk queues draw units from different arrays, each with its own
        // cursor, so DataUnitPtr must be read together with QueSaveMode. For a buffer queue of 100
        // units, a disk queue of 50 and a buffer queue of 30, the values are 0, 0 and 100.
        if (IsBuffQueue(cfg.QueSaveMode)) {
            NullLinkInit(&m.DataUnitTbl[buffPtr], &q.FreeDataUnitsLinkHandle, cfg.QueSpaceSize, sizeof(DataUnit),
                         kDataUnitLinkOffset);
            q.DataUnitPtr = buffPtr;
            buffPtr += cfg.QueSpaceSize;
        } else {
            // The unit heads are addressed by bytes, hence the factor. Widening to size_t before
            // the multiplication keeps a large table from overflowing 32 bits.
            NullLinkInit(m.RcvFileUnitHead + std::size_t{kDataFileUnitHeadSize} * diskPtr,
                         &q.FreeDataUnitsLinkHandle, cfg.QueSpaceSize, kDataFileUnitHeadSize, 0);
            q.DataUnitPtr = diskPtr;
            diskPtr += cfg.QueSpaceSize;
        }
        if (!SetFilePath(q.MsgDesFile, kRcvMsgFilePrefix, cfg.QueRcvName) ||
            !SetFilePath(q.DataFile, kRcvDataFilePrefix, cfg.QueRcvName))
            return -1;
    }
    return 0;
}

// Does for send queues what InitReceiveQueues does for receive queues, with a single unit cursor
// because all send queues keep their messages on disk.
int InitSendQueues() {
    MsgShmView& m = View().Msg;
    std::int32_t desPtr = 0, unitPtr = 0;
    for (int s = 0; s < m.Head->SndQueNum; ++s) {
        const SendQueueRecord& cfg = m.SendQueue[s];
        SND_Q& q = m.SndQ[s];
        q.PriorityPtr = s * kPriorityRowsPerQueue;
        for (int p = 0; p < cfg.PriorNum; ++p) {
            PriorityDes& des = m.PriorityDesTbl[q.PriorityPtr + p];
            des.Reserved = 0;
            // Each list may have to hold every descriptor of the queue, so all four get the full
            // record count. The free chain below belongs to the whole queue and is shared by its
            // priorities.
            for (LinkHead* list : {&des.WaitingMsgs, &des.SndingMsgs, &des.WaitResMsgs, &des.SuspendMsgs})
                LinkHeadInit(list, cfg.QueRecordNum, sizeof(MsgDes), 0);
        }
        NullLinkInit(&m.SndMsgDes[desPtr], &q.FreeMsgLinkHead, cfg.QueRecordNum, sizeof(MsgDes), 0);
        q.MsgDesPtr = desPtr;
        desPtr += cfg.QueRecordNum;
        NullLinkInit(m.SndFileUnitHead + std::size_t{kDataFileUnitHeadSize} * unitPtr, &q.FreeFileIdxLinkHead,
                     cfg.QueSpaceSize, kDataFileUnitHeadSize, 0);
        q.DataFileUnitHeadPtr = unitPtr;
        unitPtr += cfg.QueSpaceSize;
        q.InUse = 1;
        if (!SetFilePath(q.MsgDesFile, kSndMsgFilePrefix, cfg.QueSndName) ||
            !SetFilePath(q.DataFile, kSndDataFilePrefix, cfg.QueSndName))
            return -1;
    }
    return 0;
}

}  // namespace

// The order matters: the queue records are copied first because the run-time records are sized
// from them. The cluster queues go into the kernel segment, which therefore has to be attached as
// well. The first failing step ends the work with -1, and nothing is undone here.
int InitMsgTables(const System& sys) {
    const std::span<const ClusterQueueRecord> clusters = ClusterQueues();
    std::copy(clusters.begin(), clusters.end(), View().Krnl.ClusterQue);
    if (CopySendQueues() != 0 || CopyReceiveQueues(sys) != 0) return -1;
    if (sys.PubSubFlag == 1 && BuildTopicTree() != 0) return -1;
    InitTransRecords();
    if (InitReceiveQueues() != 0 || InitSendQueues() != 0) return -1;
    return 0;
}
