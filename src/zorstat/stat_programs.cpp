// Displays of the programs (f, g, h) and of the open transactions (t).
#include "kernel/records/trans_records.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_msgdes.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_walk.h"

namespace {

// A flag character of a table row; a row without one shows a blank rather
// than a NUL byte in the text.
char FlagChar(char flag) { return flag != '\0' ? flag : ' '; }

// Prints one put entry of a transaction. The local flag decides whether QueIndex counts receive or
// send queues, and with it which descriptors the linked indexes refer to.
void PrintTransPut(int index, const TransPutEntry& put) {
    const bool local = put.localflag == kTransRcvQue;
    // Both formats take the same three integers in the same order, so one argument list serves
    // either; keep them in step.
    Print(local ? "index=%d, RcvQIndex=%d, localflag=%d, " : "index=%d, SndQIndex=%d, localflag=%d, ", index,
          put.QueIndex, put.localflag);
    PrintHeadLine("SNDMSGLINKHEAD", put.SndMsgLinkHead);
    if (local) {
        RcvQueue q;
        // The entry and its list head are already printed by now, so a queue that cannot be
        // reached costs only the message details.
        if (!GetRcvQueue(put.QueIndex, q)) return;
        const UnitSource units(q);
        for (const int d : WalkRecords(q.des, q.desCount, put.SndMsgLinkHead)) {
            StatPrintRcvMsgDes(q.des[d], units);
            Print("\n");
        }
        return;
    }
    SndQueue q;
    if (!GetSndQueue(put.QueIndex, q)) return;
    const UnitSource units(q);
    // No newline is added here, unlike in the receive branch, because StatPrintSndMsgDes ends with
    // an empty line of its own.
    for (const int d : WalkRecords(q.des, q.desCount, put.SndMsgLinkHead)) StatPrintSndMsgDes(d, q.des[d], units);
}

// A get entry refers to a receive queue in every case, so there is no flag to test. Otherwise it
// follows the receive branch of PrintTransPut.
void PrintTransGet(int index, const TransGetEntry& get) {
    Print("index=%d, RcvQIndex=%d, ", index, get.RcvQIndex);
    PrintHeadLine("RCVMSGLINKHEAD", get.RcvMsgLinkHead);
    RcvQueue q;
    if (!GetRcvQueue(get.RcvQIndex, q)) return;
    const UnitSource units(q);
    for (const int d : WalkRecords(q.des, q.desCount, get.RcvMsgLinkHead)) {
        StatPrintRcvMsgDes(q.des[d], units);
        Print("\n");
    }
}

}  // namespace

// Lists the program table of the kernel segment; the row number is the table index, while Id is
// the program number stored in the row.
int ShowPrgMstTbl(const char*) {
    const KrnlShmView& krnl = View().Krnl;
    Print("PrgMstTbl:\n");
    Print(" idx: Id   [Type    ] [Flag  ] MaxN [Para    ] [PrgName]\n");
    for (int k = 0; k < krnl.Head->PrgTypeNum; ++k) {
        const ProgramRecord& p = krnl.PrgMstTbl[k];
        Print("%4d: %4d [%8s] [%6s]  %4d [%8s] [%s]\n", k, p.ProgramNo, Text(p.ProgramAlias).c_str(),
              StatValueText("ProgramFlag", p.ProgramFlag).c_str(), p.ProgramMaxNum, Text(p.ProgramPara).c_str(),
              Text(p.ProgramName).c_str());
    }
    return kShowOk;
}

// Takes both the row count and the rows from the API segment, not from the kernel segment that
// ShowPrgMstTbl reads.
int ShowPrgRunTbl(const char*) {
    const ApiShmView& api = View().Api;
    Print("PrgRunTbl:\n");
    Print(" idx: Id   Flag FNum FMin RNum WNum TNum TMax Time\n");
    for (int k = 0; k < api.Head->PrgTypeNum; ++k) {
        const PrgRunRow& r = api.PrgRunTbl[k];
        Print("%4d: %4d [%c]  %4d %4d %4d %4d %4d %4d %4d\n", k, r.Id, FlagChar(r.Flag), r.FNum, r.FMin, r.RNum, r.WNum,
              r.TNum, r.TMax, r.Time);
    }
    return kShowOk;
}

int ShowPrgRgsTbl(const char*) {
    const ApiShmView& api = View().Api;
    Print("PrgRgsTbl:\n");
    Print(" idx: Type SvrNo  PID  ThreadId LoginTime Status Time RPtr\n");
    // Processes and client processes are shown as one table, so its size is the sum: 50 and 10
    // give rows 0 to 59.
    const int rows = api.Head->ProcessNum + api.Head->ZcliProcNum;
    for (int k = 0; k < rows; ++k) {
        const PrgRgsRow& r = api.AllPrgRgs[k];
        // LoginTime is stored as a stamp and must pass through StampWallTime before TimeText can
        // format it as a date.
        Print("%4d: [%c]  %6d %6d %6d %s %d %4d %4d\n", k, FlagChar(r.Type), r.SvrNo, r.PID, r.ThreadId,
              TimeText(StampWallTime(r.LoginTime)).c_str(), r.Status, r.Time, r.RPtr);
    }
    return kShowOk;
}

// Shows the transaction slots in use, each with its put entries followed by its get entries.
int ShowTrans(const char*) {
    const MsgShmView& msg = View().Msg;
    Print("[TransInfo]\n");
    Print(" IDX: flag\n");
    for (int slot = 0; slot < msg.Head->TransNum; ++slot) {
        // Slots lie kTransInfoSize bytes apart, so slot 3 starts at three times that size. The
        // size_t factor keeps the multiplication from being done in int.
        const auto& row = *reinterpret_cast<const Trans_Info_Tbl*>(msg.TransInfo + std::size_t{kTransInfoSize} * slot);
        // A zero flag marks a slot that is not displayed. Skipped slots still count, so the
        // printed index is the real slot number.
        if (row.flag == 0) continue;
        Print("%4d: %d\n", slot, row.flag);
        for (int e = 0; e < kTransPutEntries; ++e)
            if (row.Put[e].QueIndex >= 0) PrintTransPut(e, row.Put[e]);
        for (int e = 0; e < kTransGetEntries; ++e)
            if (row.Get[e].RcvQIndex >= 0) PrintTransGet(e, row.Get[e]);
        // Flushed once per transaction, after all of its entries.
        Flush();
    }
    return kShowOk;
}
