// The report of the EVENT queue (E): its events counted by type, and the
// events of one type.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/records/report_records.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "public/timetext.h"
#include "supervise/agent_msghead.h"
#include "supervise/agent_report_parts.h"
#include "supervise/agent_reports.h"

namespace {

// The event types in the order of the summary row; the last count is always 0.
constexpr std::array<std::uint32_t, 15> kEventOrder = {
    EventStyle::SndTmOut, EventStyle::RcvTmOut, EventStyle::WaitAckTmOut, EventStyle::WaitDealTmOut,
    EventStyle::BSndFail, EventStyle::SndFail,  EventStyle::KRcvFail,     EventStyle::Receive,
    EventStyle::RcvOver,  EventStyle::SndOver,  EventStyle::KBeginSnd,    EventStyle::ChkRcvEnd,
    EventStyle::Conn,     EventStyle::OffLine,  EventStyle::ApDead};

// Finds the event queue by name among the receive queues; -1 means the node has none. The
// comparison is bounded by the field size, as a name may fill its field without a final zero.
int EventRow() {
    const MsgShmView& msg = View().Msg;
    for (int r = 0; r < msg.Head->RcvQueNum; ++r)
        if (std::strncmp(msg.RecvQueue[r].QueRcvName, kEventQueName, sizeof msg.RecvQueue[r].QueRcvName) == 0) return r;
    return -1;
}

std::string EventDetail(const MsgHead& h) {
    char when[32];
    FmtTime(static_cast<time_t>(h.Event.evTime), when);
    Row row;
    row.Add(when).Add(Field(h.Event.evFlag)).Add(Field(h.Event.reason));
    const ZORMSG_INFO& cause = h.Cause;
    // Without a cause the text columns become a blank and the numeric ones stay 0 from the zeroed
    // record, so the row keeps the same number of columns.
    const bool kept = h.HasCause;
    row.Add(cause.MsgType)
        .Add(kept ? Field(cause.MsgName) : " ")
        .Add(cause.MsgLen)
        .Add(kept ? MsgIdText(Field(cause.SrcNode), cause.MsgId) : " ")
        .Add(cause.LogFlag)
        .Add(cause.CompressFlag)
        .Add(cause.CryptFlag)
        .Add(kept ? Field(cause.SrcNode) : " ")
        .Add(cause.PriorNo)
        .Add(cause.Expiry);
    return row.Take();
}

}  // namespace

bool EventReport(const ReportArgs& args, Report* out) {
    // Held until the report is done, since the descriptors and links are read in place from the
    // shared queue.
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    RcvQueue q;
    const int row = EventRow();
    std::array<int, kEventOrder.size() + 1> counts{};
    std::vector<MsgHead> events;
    int total = 0;
    // When the queue is missing or cannot be opened the report still succeeds, with a summary row
    // of zeros.
    if (row >= 0 && GetRcvQueue(row, q)) {
        // Taken from the list's own counter, so it also includes messages skipped below because
        // they cannot be read or are not events. It need not equal the sum of the counts by type.
        total = std::max(q.q->ReadyMsgsLinkHandle.Num, 0);
        const ListingFile file(q.disk, q.q->DataFile, "GetEventInfoInEventQ", row);
        for (const int d : RcvDesList(q, q.q->ReadyMsgsLinkHandle)) {
            MsgHead h;
            if (!ReadRcvHead(q, d, file, &h)) continue;
            // A foreign message is logged and left out of the counts by type, but the rest of the
            // queue is still listed.
            if (h.Info.MsgType != EVENT_MSG) {
                ErrHere(kErrFileRead);
                WriteSysLog("GetEventInfoInEventQ: not event msg in EventQ!");
                continue;
            }
            // style is tested as a set of bits, so an event with two of them set is counted under
            // both types. Mode is a position in kEventOrder, not a style value: Mode 3 asks for
            // the details of WaitDealTmOut events. Changing the order of the array therefore
            // changes both the columns and the meaning of Mode.
            for (std::size_t t = 0; t < kEventOrder.size(); ++t)
                if (static_cast<std::uint32_t>(h.Event.style) & kEventOrder[t]) {
                    ++counts[t];
                    if (args.WantsDetails() && args.Mode == static_cast<int>(t))
                        out->Details.push_back(EventDetail(h));
                }
        }
    }
    Row summary;
    summary.Add(total);
    // The row comes to 17 numbers: the total, 15 types and the spare count that the loop above
    // never touches.
    for (const int c : counts) summary.Add(c);
    out->Rows += summary.Take();
    return true;
}
