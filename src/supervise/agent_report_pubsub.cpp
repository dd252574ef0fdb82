// Reports of publish/subscribe: publish queues (O), the subscription-control
// queue (P), subscription queues (Q) and topics with their subscriptions (R).
#include <algorithm>
#include <cstring>

#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/records/topic_records.h"
#include "supervise/agent_msghead.h"
#include "supervise/agent_report_parts.h"
#include "supervise/agent_reports.h"


namespace {

// Shown in the P report for a request that names no queue of its own.
constexpr char kDefaultSubQName[] = "ZOR_DefaultSubQ";

bool PubSubOn() { return View().Krnl.Ctrl->Sys.PubSubFlag == 1; }

// The fields of a publish or subscription queue's message from the
// correlation id on.
Row& AddPsMsgFields(Row& row, const RcvQueue& q, int d, const MsgHead& h) {
    // Returns the row it was given, so the caller must own a named Row that outlives the chain; a
    // temporary would not bind to the reference. The remaining expiry comes from the queue
    // descriptor, while the other fields come from the message itself.
    return row.Add(CorrIdText(h.Info.CorrMsgId))
        .Add(Field(h.Ps.TopicName))
        .Add(h.Info.MsgType)
        .Add(Field(h.Info.MsgName))
        .Add(h.Info.MsgLen)
        .Add(MsgIdText(Field(h.Info.SrcNode), h.Info.MsgId))
        .Add(h.Info.CompressFlag)
        .Add(h.Info.CryptFlag)
        .Add(h.Info.Expiry)
        .Add(RemainingExpiry(q.des[d].Expire, q.des[d].BegTime));
}

std::string PubRow(const RcvQueue& q, int d, const MsgHead& h) {
    Row row;
    // The delete flag comes before the shared fields; it is the only difference from SubRow.
    row.Add(h.Ps.delFlag);
    return AddPsMsgFields(row, q, d, h).Take();
}

std::string SubRow(const RcvQueue& q, int d, const MsgHead& h) {
    Row row;
    return AddPsMsgFields(row, q, d, h).Take();
}

std::string SubCtrlRow(const RcvQueue& q, int d, const MsgHead& h) {
    // The length is measured within the field's size, so a name that fills the whole field is read
    // no further than its end.
    const std::string_view queue = strnlen(h.Info.QueName, sizeof h.Info.QueName) == 0
                                       ? std::string_view(kDefaultSubQName)
                                       : Field(h.Info.QueName);
    return Row()
        .Add(h.Ps.delFlag)
        .Add(CorrIdText(h.Info.CorrMsgId))
        .Add(Field(h.Ps.TopicName))
        .Add(h.Ps.persistFlag)
        .Add(queue)
        .Add(MsgIdText(Field(h.Info.SrcNode), h.Info.MsgId))
        .Add(h.Info.Expiry)
        .Add(RemainingExpiry(q.des[d].Expire, q.des[d].BegTime))
        .Take();
}

using DetailRow = std::string (*)(const RcvQueue&, int, const MsgHead&);

// Expects the caller to hold kSemRcvQue, as it walks the ready list in place. The row builder is
// passed in, so the three kinds of queue share the walk. A message whose head cannot be read is
// left out, which can make the details fewer than the count in the queue's row.
void QueueDetails(const RcvQueue& q, const char* who, DetailRow make, Report* out) {
    const ListingFile file(q.disk, q.q->DataFile, who, q.idx);
    for (const int d : RcvDesList(q, q.q->ReadyMsgsLinkHandle)) {
        MsgHead h;
        if (ReadRcvHead(q, d, file, &h)) out->Details.push_back(make(q, d, h));
    }
}

// "%s~%d;" per queue of rows, the details of the chosen one.
bool PsQueueReport(const std::vector<int>& rows, const ReportArgs& args, const char* who, DetailRow make,
                   Report* out) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        RcvQueue q;
        // A queue that cannot be opened gives no row, but the report goes on with the next one.
        if (!GetRcvQueue(rows[k], q)) continue;
        out->Rows += Row().Add(Field(q.rec->QueRcvName)).Add(std::max(q.q->ReadyMsgsLinkHandle.Num, 0)).Take();
        // Index is compared with the position in rows, not with the receive queue's row in the
        // view: if rows is {8, 9, 10}, Index 1 asks for the details of row 9.
        if (args.WantsDetails() && args.Index == static_cast<int>(k)) QueueDetails(q, who, make, out);
    }
    return true;
}

// Gives 0 when publish/subscribe is off or the node table is absent. TopicAt then refuses every
// index and TopicReport has nothing to loop over, so neither needs a check of its own.
int TopicCount() { return PubSubOn() && View().Msg.TopicNode != nullptr ? View().Msg.Head->MaxTopicNum : 0; }

// The index comes from links in shared memory, so a missing table or an index out of range gives
// null instead of a bad pointer.
const SubRecord* SubAt(int idx) {
    const MsgShmView& msg = View().Msg;
    if (msg.SubRecord == nullptr || idx < 0 || idx >= msg.Head->MaxSubNum) return nullptr;
    return reinterpret_cast<const SubRecord*>(msg.SubRecord + static_cast<std::size_t>(idx) * kSubRecordSize);
}

// Returns pointers into the shared table, not copies, so the result may be used only while the
// caller holds kSemTopic.
std::vector<const SubRecord*> SubsOf(const TopicNode& topic) {
    std::vector<const SubRecord*> subs;
    const int limit = View().Msg.Head->MaxSubNum;
    // No topic can have more subscriptions than there are records, so the size limit ends a walk
    // whose links run in a circle.
    for (int i = topic.SubLinkHandle.Head; i != kNoLink && static_cast<int>(subs.size()) < limit;) {
        const SubRecord* sub = SubAt(i);
        if (sub == nullptr) break;
        subs.push_back(sub);
        i = sub->Next;
    }
    return subs;
}

}  // namespace

const TopicNode* TopicAt(int idx) {
    if (idx < 0 || idx >= TopicCount()) return nullptr;
    return reinterpret_cast<const TopicNode*>(View().Msg.TopicNode + static_cast<std::size_t>(idx) * kTopicNodeSize);
}

std::string TopicFullName(int idx) {
    std::string path;
    // Walks from the topic up through FatherIdx and puts each name in front: "c/" grows to "b/c/"
    // and then "a/b/c/". An index outside the table ends the walk, so a bad starting index gives
    // an empty text. The depth limit ends it if the fathers form a circle.
    for (int depth = 0; depth < TopicCount(); ++depth) {
        const TopicNode* topic = TopicAt(idx);
        if (topic == nullptr) break;
        path = std::string(topic->TopicName, strnlen(topic->TopicName, sizeof topic->TopicName)) + "/" + path;
        idx = topic->FatherIdx;
    }
    return path;
}

// The view's publish and subscription rows start at PubQueRowBefore and
// SubQueRowBefore (the rows the kernel's publish requests use).
std::vector<int> PubRows() {
    std::vector<int> rows;
    const ProcessView& v = View();
    if (PubSubOn() && v.PubQueRowBefore >= 0)
        for (int k = 0; k < v.Msg.Head->PubQueNum; ++k) rows.push_back(v.PubQueRowBefore + k);
    return rows;
}

std::vector<int> SubRows() {
    std::vector<int> rows;
    const ProcessView& v = View();
    if (PubSubOn() && v.SubQueRowBefore >= 0)
        for (int k = 0; k < v.Msg.Head->SubQueNum; ++k) rows.push_back(v.SubQueRowBefore + k);
    return rows;
}

bool PubQueReport(const ReportArgs& args, Report* out) {
    return PsQueueReport(PubRows(), args, "GetMsgInfoInPubQ", PubRow, out);
}

bool SubQueReport(const ReportArgs& args, Report* out) {
    return PsQueueReport(SubRows(), args, "GetMsgInfoInSubQ", SubRow, out);
}

bool SubCtrlReport(Report* out) {
    // A node without the subscription-control queue is no error: the report succeeds and stays
    // empty.
    if (!PubSubOn() || View().SubCtrlQueRow < 0) return true;
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    RcvQueue q;
    if (!GetRcvQueue(View().SubCtrlQueRow, q)) return true;
    out->Rows += Row().Add(std::max(q.q->ReadyMsgsLinkHandle.Num, 0)).Take();
    // There is only one such queue, so its messages are listed without asking WantsDetails or
    // Index.
    QueueDetails(q, "GetMsgInfoInSubCtrlQ", SubCtrlRow, out);
    return true;
}

bool TopicReport(const ReportArgs& args, Report* out) {
    // Kept until the end of the function, since topic and subs refer to shared records that are
    // read again for the details.
    SemHold lock(kSemTopic);
    if (!lock.HeldOrLog("Handle_agent_uData")) return false;
    for (int t = 0; t < TopicCount(); ++t) {
        const TopicNode& topic = *TopicAt(t);
        // The first node without a name ends the list, so named topics have to lie together at the
        // start of the table.
        if (topic.TopicName[0] == '\0') break;
        const std::vector<const SubRecord*> subs = SubsOf(topic);
        // The number is that of the records actually reached through the links, so it matches the
        // details below.
        out->Rows += Row().Add(Field(topic.TopicName)).Add(static_cast<long long>(subs.size())).Take();
        if (!args.WantsDetails() || args.Index != t) continue;
        for (const SubRecord* sub : subs)
            out->Details.push_back(
                Row().Add(Field(sub->SubQName)).Add(CorrIdText(sub->MsgId)).Add(sub->PersistFlag).Add(sub->Expiry).Take());
    }
    return true;
}
