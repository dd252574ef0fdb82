// Queue statistics read from shared memory without a lock: a count may be
// one message stale.
#include <algorithm>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/registration.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"
#include "public/lists.h"

namespace {

// Ceiling on the rows one total visits: a PriorNum of 12 is summed as 10, a negative one as 0.
constexpr int kMaxPriorities = 10;

// stat 0 the first list, 1 the second, negative both; 2 and above refused.
int CountLists(const LinkHead& first, const LinkHead& second, int stat) {
    const int a = LinkHeadGetNum(&first);
    const int b = LinkHeadGetNum(&second);
    // With 3 messages in the first list and 2 in the second, stat 0 gives 3, stat 1 gives 2 and
    // stat -1 gives 5.
    return stat == 0 ? a : stat == 1 ? b : a + b;
}

}  // namespace

// The queue is looked up before stat is checked, so an unknown queue with a bad stat is reported
// as kZorErrQueName.
extern "C" int zor_getsndqstat(ZOR_ID* id, const char* name, int PriorNo, int stat) {
    if (id == nullptr) return -1;
    if (name == nullptr) return ApiFail(id, kZorErrQueName, "zor_getsndqstat:SndQName is NULL!");
    if (CheckCallLogin(id, "zor_getsndqstat") != 0) return -1;
    const int queue = GetSndQIndex(name);
    if (queue < 0) return ApiErr(id, kZorErrQueName);
    if (stat >= 2) return ApiFail(id, kZorErrStat, "zor_getsndqstat: stat is invalid");
    const MsgShmView& msg = View().Msg;
    const int first = msg.SndQ[queue].PriorityPtr;
    const int defined = std::clamp(msg.SendQueue[queue].PriorNum, 0, kMaxPriorities);
    const auto countAt = [&](int k) -> int {
        // A queue without rows, or a row past the table's end, counts as 0 instead of being read.
        // With PriorityPtr 8 and PriorityNum 10, k=1 reads row 9 and k=2 gives 0.
        if (first < 0 || first + k >= msg.Head->PriorityNum) return 0;
        const PriorityDes& row = msg.PriorityDesTbl[first + k];
        return CountLists(row.WaitingMsgs, row.SndingMsgs, stat);
    };
    // Only a negative PriorNo asks for the total; 0 is looked up like any other priority.
    if (PriorNo >= 0) {
        const int k = GetPriorIndex(queue, PriorNo);
        if (k < 0) return ApiErr(id, kZorErrPriorNo);
        return countAt(k);
    }
    int total = 0;
    // The rows are read one after another while messages may move, so the sum need not match any
    // single moment.
    for (int k = 0; k < defined; ++k) total += countAt(k);
    return total;
}

extern "C" int zor_getrcvqstat(ZOR_ID* id, const char* name, int stat) {
    if (id == nullptr) return -1;
    if (name == nullptr) return ApiFail(id, kZorErrQueName, "zor_getrcvqstat:RcvQName is NULL!");
    if (CheckCallLogin(id, "zor_getrcvqstat") != 0) return -1;
    const int queue = GetRcvQIndex(name);
    if (queue < 0) return ApiFail(id, kZorErrQueName, "que name[%s] is unknown", name);
    if (stat >= 2) return ApiFail(id, kZorErrStat, "zor_getrcvqstat: stat is invalid");
    const RcvQ& row = View().Msg.RcvQTbl[queue];
    return CountLists(row.RcvMsgsLinkHandle, row.ReadyMsgsLinkHandle, stat);
}
