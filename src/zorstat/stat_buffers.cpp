// Displays of the buffers: the send and receive buffer pools (a, b) and the
// three buffer queues of the node (j).
#include <algorithm>
#include <cstdlib>

#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_out.h"

namespace {

// A non-empty argument is enough for the free list's head line; the units are listed just when it
// parses as 1. So "1" gives both, while "0" or "abc" (0 to atoi) gives the head alone. A null
// freeHead prints a default head.
int ShowPool(const char* arg, const char* name, const LinkHead* freeHead, const DataUnit* units, int count,
             const char* columns) {
    if (arg == nullptr || arg[0] == '\0') return kShowNoArg;
    const std::string head = std::string("A2K_") + name + "_Head";
    PrintHeadLine(head.c_str(), freeHead != nullptr ? *freeHead : LinkHead{});
    if (std::atoi(arg) == 1 && units != nullptr) {
        Print("A2K_%s_Value\n", name);
        Print("%s", columns);
        for (int k = 0; k < count; ++k) {
            const DataUnit& u = units[k];
            // Limits the text to the unit's data area: a Len of -5 shows nothing and an oversized
            // one shows kUnitDataSize bytes. The Len column still prints the raw value, so a bad
            // length stays visible.
            const int used = std::clamp(u.Len, 0, kUnitDataSize);
            Print("%6d: %6d %6d %4d [", k, u.Prev, u.Next, u.Len);
            PrintText(DataText(u.data, used));
            Print("]\n");
        }
    }
    Print("\n");
    return kShowOk;
}

// The triples give types, messages and units in that order. When the queue's state can't be read,
// the name is printed alone.
void PrintBufferQueue(const char* name, int handle) {
    Print("[%s]:", name);
    BqsQue q{};
    if (T_QueState(handle, &q) == 0)
        Print("AllNum=<%d,%d,%d>, NumLimit=<%d,%d,%d>, Highlignt=<%d,%d,%d>.\n", q.CurTypes, q.CurMsgs, q.CurUnits,
              q.LimTypes, q.LimMsgs, q.LimUnits, q.MaxTypes, q.MaxMsgs, q.MaxUnits);
    Print("\n");
}

}  // namespace

int ShowSndBuf(const char* arg) {
    const ApiShmView& api = View().Api;
    return ShowPool(arg, "SndBuf", api.FreeSndBuf, api.SndBuf, api.Head->SendBufferNum,
                    "   IDX: Prev   Next   Len   Data\n");
}

int ShowRcvBuf(const char* arg) {
    const ApiShmView& api = View().Api;
    return ShowPool(arg, "RcvBuf", api.FreeRcvBuf, api.RcvBuf, api.Head->RecvBufferNum,
                    "   IDX: Prev   Next   Len  Data\n");
}

// Needs no argument and ignores the one it gets.
int ShowKrnlQues(const char*) {
    PrintBufferQueue("QIN", View().QIN);
    PrintBufferQueue("QOUT", View().QOUT);
    PrintBufferQueue("QAUX", View().QAUX);
    return kShowOk;
}
