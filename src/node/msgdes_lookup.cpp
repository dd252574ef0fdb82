/*
 * Turns queue names and priority numbers into indexes by linear search, where the first match
 * wins. The Get functions take the tables from the attached message segment and pass them as spans
 * to the Find functions, which do the searching and can run on any tables. Nothing is locked or
 * cached here.
 */
#include "node/msgdes_lookup.h"

#include <algorithm>

#include "node/log.h"
#include "node/segments.h"
#include "public/text.h"

namespace {

constexpr int kNameMatchLen = 40;
constexpr int32_t kSaveDisk = 1;

// A missing segment and a count of 0 or less both become an empty span; a negative count cast to
// size_t would be huge.
std::span<const RecvQueueRecord> ProcessRcvQueues() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.RecvQueue == nullptr || msg.Head->RcvQueNum <= 0) return {};
    return {msg.RecvQueue, static_cast<size_t>(msg.Head->RcvQueNum)};
}

}  // namespace

int FindRcvQ(std::span<const RecvQueueRecord> queues, const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < queues.size(); ++i)
        if (StrMatch(queues[i].QueRcvName, name, kNameMatchLen) == 0) return static_cast<int>(i);
    return -1;
}

int GetRcvQIndex(const char* name) { return FindRcvQ(ProcessRcvQueues(), name); }

int FindSndQ(std::span<const SendQueueRecord> queues, std::span<const SND_Q> runs,
             const char* name) {
    if (name != nullptr) {
        for (size_t i = 0; i < queues.size() && i < runs.size(); ++i) {
            // Rows not in use are skipped before their names are compared, so they cannot cause
            // the -2 below.
            if (runs[i].InUse != 1 || StrMatch(queues[i].QueSndName, name, kNameMatchLen) != 0)
                continue;
            // The first name match decides: a wrong save mode ends the search even if a later row
            // would fit.
            if (queues[i].QueSaveMode != kSaveDisk) {
                ErrHere(1);
                WriteSysLog("que[%s] SaveMode is unmatched with receive peer", name);
                return -2;
            }
            return static_cast<int>(i);
        }
    }
    ErrHere(1);
    WriteSysLog("que name[%s] is unknown", name ? name : "");
    return -1;
}

int GetSndQIndex(const char* name) {
    const MsgShmView& msg = View().Msg;
    // Searching empty spans still logs the unknown name and gives -1.
    if (msg.Head == nullptr || msg.SendQueue == nullptr || msg.SndQ == nullptr)
        return FindSndQ({}, {}, name);
    const auto n = static_cast<size_t>(std::max(msg.Head->SndQueNum, 0));
    return FindSndQ({msg.SendQueue, n}, {msg.SndQ, n}, name);
}

int FindPrior(const SendQueueRecord& queue, std::span<const PriorRecord> prior, int PriorNo) {
    const int first = queue.PriorIndex;
    const int count = std::min(queue.PriorNum, kMaxPriorPerQueue);
    // The result counts from PriorIndex, not from the table's start: with PriorIndex 4 and PriorNo
    // 1, 5, 9 in rows 4 to 6, PriorNo 5 gives 1. A negative PriorIndex finds nothing.
    for (int k = 0; first >= 0 && k < count && static_cast<size_t>(first + k) < prior.size(); ++k)
        if (prior[static_cast<size_t>(first + k)].PriorNo == PriorNo) return k;
    ErrHere(1);
    WriteSysLog("SndQ[%s] Prior is not defined PriorNo[%d]", queue.QueSndName, PriorNo);
    return -1;
}

// A missing table or an index out of range gives -1 without the log entry that FindPrior writes.
int GetPriorIndex(int sndQIdx, int PriorNo) {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr || msg.Prior == nullptr || sndQIdx < 0 ||
        sndQIdx >= msg.Head->SndQueNum)
        return -1;
    return FindPrior(msg.SendQueue[sndQIdx],
                     {msg.Prior, static_cast<size_t>(std::max(msg.Head->PriorityNum, 0))}, PriorNo);
}
