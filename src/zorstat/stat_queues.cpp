// Displays of the queues: their configuration (d, e), a send queue with its
// messages (s), a receive queue with its messages (r) and its waiting
// getters (v). A receive queue's messages handed out and not taken yet are
// listed after its ready and receiving ones.
#include <cstring>

#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_find.h"
#include "zorstat/stat_msgdes.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_walk.h"

namespace {

// Valid indexes run from 0 to count - 1, so a count of zero rejects everything.
bool InRange(int index, int count) { return index >= 0 && index < count; }

// Joins two tables by the same index: the queue name comes from the configuration record, the
// counters and file names from the running queue. The caller must pass an index already found
// valid.
void PrintRcvQHead(int idx, bool withCheckFlag) {
    const MsgShmView& msg = View().Msg;
    const RcvQ& q = msg.RcvQTbl[idx];
    Print("RcvQ: Idx=%d RcvQName=[%s] MsgDesPtr=%d DataFileUnitHeadPtr=%d DataUnitPtr=%d NumOfMsgEvent=%d "
          "NumOfNetEvent=%d NumOfPrgEvent=%d MsgDesFile=[%s] DataFile=[%s]",
          idx, Text(msg.RecvQueue[idx].QueRcvName).c_str(), q.MsgDesPtr, q.DataFileUnitHeadPtr, q.DataUnitPtr,
          q.NumOfMsgEvent, q.NumOfNetEvent, q.NumOfPrgEvent, Text(q.MsgDesFile).c_str(), Text(q.DataFile).c_str());
    if (withCheckFlag) Print(" NeedCheckMsgGetor=%d.\n", q.NeedCheckMsgGetor);
    else Print("\n");
}

// Prints the list head in every case, and the messages only when a unit source is given. The
// newline at the start separates it from the block before.
void PrintSndList(const SndQueue& q, int p, const LinkHead& list, const char* headName, const UnitSource* units,
                  const char* state) {
    const std::string name = Text(q.rec->QueSndName);
    Print("\n[SNDQ%d,%s][P%d]: ", q.idx, name.c_str(), p);
    PrintHeadLine(headName, list);
    if (units == nullptr) return;
    for (const int d : WalkRecords(q.des, q.desCount, list)) {
        Print("[SNDQ%d,%s][P%d][%s]: ", q.idx, name.c_str(), p, state);
        StatPrintSndMsgDes(d, q.des[d], *units);
        Flush();
    }
}

void PrintGetor(const ZorMsgGetor& g, int idx) {
    Print("[MsgGetor,%d]: TimeOut=%d, RcvQIdx=%d, PID=%d,  ThreadID=%d. ", idx, g.TimeOut, g.RcvQIdx, g.PID,
          g.ThreadId);
    PrintAppQue(g.Request);
    PrintZorMsgInfo(g.Criteria);
    ZOREVENT_INFO event{};
    // EventSel is copied into a typed record before printing, so PrintEventInfo can take it like
    // any other event.
    std::memcpy(&event, g.EventSel, sizeof event);
    PrintEventInfo(event);
    Print("\n------------------------------------\n");
}

}  // namespace

// Returns the first matching index, or -1. The comparison stops at kQueueNameSize, so a name that
// fills its field without a terminator is still handled, and characters of the argument beyond
// that size are ignored.
int FindSndQ(const char* name) {
    const MsgShmView& msg = View().Msg;
    for (int k = 0; k < msg.Head->SndQueNum; ++k)
        if (std::strncmp(msg.SendQueue[k].QueSndName, name, kQueueNameSize) == 0) return k;
    return -1;
}

// The same search over the receive queues; its index is valid for both RecvQueue and RcvQTbl.
int FindRcvQ(const char* name) {
    const MsgShmView& msg = View().Msg;
    for (int k = 0; k < msg.Head->RcvQueNum; ++k)
        if (std::strncmp(msg.RecvQueue[k].QueRcvName, name, kQueueNameSize) == 0) return k;
    return -1;
}

// Turns a name argument into an index for the displays below. A null or empty name returns
// kShowNoArg before the search and leaves *idx alone; an unknown name sets it to a negative value,
// prints a message and returns kShowNotFound. Callers may use the index only after kShowOk.
int FindNamed(const char* arg, int (*find)(const char*), const char* kind, int* idx) {
    if (arg == nullptr || arg[0] == '\0') return kShowNoArg;
    *idx = find(arg);
    if (*idx >= 0) return kShowOk;
    Print("Can't find the %s: [%s].\n", kind, arg);
    return kShowNotFound;
}

// Prints each send queue's configuration, followed by one indented line for each of its
// priorities.
int ShowSndQPara(const char*) {
    const MsgShmView& msg = View().Msg;
    Print("SndQPara:\n");
    Print(" idx: [SndQName] [DestNode] [RcvQName] [Mode] Num      Size   SMNum SBSize BTmout WinLen SQSz PNum PPtr\n");
    for (int k = 0; k < msg.Head->SndQueNum; ++k) {
        const SendQueueRecord& r = msg.SendQueue[k];
        Print("%4d: [%s] [%s] [%s] [%s] %8d %6d %4d %4d %6d %4d %4d %4d %4d\n", k, Text(r.QueSndName).c_str(),
              Text(r.QueDestNode).c_str(), Text(r.QueRcvName).c_str(), StatValueText("QueSaveMode", r.QueSaveMode).c_str(),
              r.QueRecordNum, r.QueSpaceSize, r.QueSndMsgNum, r.QueSndBlkSize, r.QueSndBlkTimeout, r.QueSndBlkNum,
              r.QueSysQNum, r.PriorNum, r.PriorIndex);
        // PriorNum comes from the shared record, so kMaxPriorPerQueue bounds the loop whatever
        // that field holds.
        for (int j = 0; j < r.PriorNum && j < kMaxPriorPerQueue; ++j) {
            // A queue's priorities are a run in the shared Prior table, and the run must not pass
            // its end. With PriorIndex=8, PriorNum=4 and PriorityNum=10, j=0 and j=1 give indexes
            // 8 and 9, and the loop ends at j=2 at the latest.
            if (!InRange(r.PriorIndex + j, msg.Head->PriorityNum)) break;
            const PriorRecord& p = msg.Prior[r.PriorIndex + j];
            Print("\t=>%4d: %6d %4d\n", j, p.PriorNo, p.PriorSndBlkNum);
        }
    }
    return kShowOk;
}

int ShowRcvQPara(const char*) {
    const MsgShmView& msg = View().Msg;
    Print("RcvQPara:\n");
    Print(" idx: [RcvQName] Num      Size   [Mode] PrgId\n");
    for (int k = 0; k < msg.Head->RcvQueNum; ++k) {
        const RecvQueueRecord& r = msg.RecvQueue[k];
        Print("%4d: [%s] %8d %6d [%s] %d\n", k, Text(r.QueRcvName).c_str(), r.QueRecordNum, r.QueSpaceSize,
              StatValueText("QueSaveMode", r.QueSaveMode).c_str(), r.QuePrgNo);
    }
    return kShowOk;
}

// Prints the queue's own line and its free lists from the raw tables first, then the message lists
// of each priority through the SndQueue view.
int ShowSndQ(const char* arg) {
    int idx = -1;
    if (const int found = FindNamed(arg, FindSndQ, "SndQ", &idx); found != kShowOk) return found;
    const MsgShmView& msg = View().Msg;
    const SND_Q& raw = msg.SndQ[idx];
    const SendQueueRecord& rec = msg.SendQueue[idx];
    Print("SND_Q: Idx=%d SndQName=[%s] DestNode=[%s] RcvQName=[%s] MsgNum=%d MsgDesPtr=%d DataFileUnitHeadPtr=%d "
          "PriorityPtr=%d MsgDesFile=[%s] DataFile=[%s]",
          idx, Text(rec.QueSndName).c_str(), Text(rec.QueDestNode).c_str(), Text(rec.QueRcvName).c_str(), raw.MsgNum,
          raw.MsgDesPtr, raw.DataFileUnitHeadPtr, raw.PriorityPtr, Text(raw.MsgDesFile).c_str(),
          Text(raw.DataFile).c_str());
    PrintHeadLine("FREEMSGLINKHEAD", raw.FreeMsgLinkHead);
    PrintHeadLine("FREEFILEIDXLINKHEAD", raw.FreeFileIdxLinkHead);
    SndQueue q;
    // What the raw tables hold has been shown by now, so a queue view that cannot be had still
    // counts as success.
    if (!GetSndQueue(idx, q)) return kShowOk;
    const UnitSource units(q);
    // A null pointer tells PrintSndList to leave out the messages, so the summary still shows all
    // list heads. The pointer refers to the local source above and is good only within this call.
    const UnitSource* detail = ShowDetail() ? &units : nullptr;
    // Every priority has four separate lists, one for each state of a message, and the last
    // argument is the state printed before each message.
    for (int p = 0; p < q.prioCount; ++p) {
        const PriorityDes& pd = q.prio[p];
        PrintSndList(q, p, pd.SndingMsgs, "SNDMSGLINKHEAD", detail, "SNDING");
        PrintSndList(q, p, pd.WaitResMsgs, "WAITRESLINKHEAD", detail, "WAITRES");
        PrintSndList(q, p, pd.WaitingMsgs, "WAITMSGLINKHEAD", detail, "WAITING");
        PrintSndList(q, p, pd.SuspendMsgs, "SUSPENDLINKHEAD", detail, "SUSPEND");
    }
    return kShowOk;
}

// List heads come from the raw queue record, so they appear even in the summary or when the queue
// view cannot be had.
int ShowRcvQ(const char* arg) {
    int idx = -1;
    if (const int found = FindNamed(arg, FindRcvQ, "RcvQ", &idx); found != kShowOk) return found;
    const RcvQ& raw = View().Msg.RcvQTbl[idx];
    PrintRcvQHead(idx, true);
    PrintHeadLine("RcvMsgsLinkHandle", raw.RcvMsgsLinkHandle);
    PrintHeadLine("ReadyMsgsLinkHandle", raw.ReadyMsgsLinkHandle);
    PrintHeadLine("FreeMsgsLinkHandle", raw.FreeMsgsLinkHandle);
    PrintHeadLine("FreeDataUnitsLinkHandle", raw.FreeDataUnitsLinkHandle);
    // StatPrintLinkHead ends without a newline, so the two in the next print finish this line and
    // leave an empty one.
    StatPrintLinkHead("FreeFileIdxLinkHandle", raw.HandedOutLinkHandle);  // the display keeps its label
    Print("\n\n");
    RcvQueue q;
    // The summary test comes first, so with option S the queue view is not requested at all.
    if (!ShowDetail() || !GetRcvQueue(idx, q)) return kShowOk;
    const UnitSource units(q);
    PrintRcvList(q, q.q->ReadyMsgsLinkHandle, units, "RCVQ", "READY");
    PrintRcvList(q, q.q->RcvMsgsLinkHandle, units, "RCVQ", "RCVING");
    PrintRcvList(q, q.q->HandedOutLinkHandle, units, "RCVQ", "HANDOUT");
    return kShowOk;
}

// Shows who waits on a receive queue. The waiting getters are entries of one pool that is fetched
// without naming a queue; the queue itself holds only the head of its list.
int ShowGetors(const char* arg) {
    int idx = -1;
    if (const int found = FindNamed(arg, FindRcvQ, "RcvQ", &idx); found != kShowOk) return found;
    PrintRcvQHead(idx, false);
    GetorPool pool;
    const bool havePool = GetGetorPool(pool);
    // A reference into the shared table, not a copy: the list can change between printing its head
    // and walking it, so the two may differ.
    const LinkHead& waiting = View().Msg.RcvQTbl[idx].ZorMsgGetorHandle;
    // Without a pool there is no free list to read, and a default LinkHead keeps the line in the
    // display.
    PrintHeadLine("FreeZorMsgGetorHandle", havePool ? *pool.freeList : LinkHead{});
    PrintHeadLine("ZorMsgGetorHandle", waiting);
    if (!ShowDetail() || !havePool) return kShowOk;
    Print("\n-------------------------------------------------------------------------------\n");
    // The list links pool entries by index, so the walk takes the pool's array and count, not
    // those of the queue.
    for (const int g : WalkRecords(pool.getors, pool.count, waiting)) {
        PrintGetor(pool.getors[g], g);
        Flush();
    }
    return kShowOk;
}
