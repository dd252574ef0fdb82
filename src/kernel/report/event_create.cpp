// CreateZorEvent: the event message of a report, and where it is routed.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/report.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

// Only these styles are sent back to another node. MsgEventWanted and EventBackToSource both test
// this mask, so a change here alters which events are asked for and which are routed together.
constexpr std::uint32_t kBackToSource = EventStyle::ApRcv | EventStyle::RcvTmOut | EventStyle::WaitDealTmOut;
// EventToEventQue keeps these styles out of the node's own EVENT queue unless the report's flag is
// kReportRemoteSrc.
constexpr std::uint32_t kReceivingStyles = EventStyle::KRcvFail | EventStyle::Receive | EventStyle::RcvOver;

// The stored bytes of a message (its information, then its data) from the
// units of its queue: a send queue for flag 0, else a receive queue.
bool StoredMessage(int flag, int queIdx, int desIdx, std::vector<char>& out) {
    // The bytes are copied out under the queue's lock. CreateZorEvent takes the receive-queue lock
    // later to store the event, and by then the send-queue lock taken here is no longer held,
    // which keeps to the order of receive queue before send queue.
    out.clear();
    auto append = [&](const DataUnit& unit) {
        out.insert(out.end(), unit.data, unit.data + unit.Len);
    };
    DataUnit unit;
    if (flag == kReportInSndQ) {
        SemHold lock(kSemSndQue);
        SndQueue q;
        if (!lock.HeldOrLog("CreateZorEvent") || !GetSndQueue(queIdx, q) || !q.ValidDes(desIdx)) return false;
        const int dataFd = q.disk ? QueDataFd(QueSide::Snd, queIdx) : -1;
        const LinkHead& units = q.des[desIdx].UnitsLinkHandle;
        // The count n stops a chain longer than its head claims. With Num = 3, a fourth unit makes
        // the read fail, so a chain looping back on itself cannot hold the lock forever.
        for (int u = units.Head, n = 0; u >= 0; u = q.UnitNext(u)) {
            if (++n > units.Num || !ReadSndUnit(q, u, dataFd, unit)) return false;
            append(unit);
        }
        return true;
    }
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    std::vector<int> units;
    if (!lock.HeldOrLog("CreateZorEvent") || !GetRcvQueue(queIdx, q) || !q.ValidDes(desIdx) ||
        !MsgUnitList(q, q.des[desIdx], units))
        return false;
    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, queIdx) : -1;
    for (int u : units) {
        if (!ReadQueUnit(q, u, dataFd, unit)) return false;
        append(unit);
    }
    return true;
}

// The send queue toward node `dest` whose receive queue is rcvQName; -1.
int SndQToReportQueue(const char* dest, const char* rcvQName) {
    // The first matching record wins. The comparisons are bounded by the field sizes because a
    // name may fill its field without a terminator. An unattached table gives -1, just as a
    // missing queue does.
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr) return -1;
    for (int s = 0; s < msg.Head->SndQueNum; ++s) {
        const SendQueueRecord& rec = msg.SendQueue[s];
        if (std::strncmp(rec.QueDestNode, dest, sizeof rec.QueDestNode) == 0 &&
            std::strncmp(rec.QueRcvName, rcvQName, sizeof rec.QueRcvName) == 0)
            return s;
    }
    return -1;
}

// Copies a fixed-size field into a string, stopping at the terminator or, when the field is full
// and has none, at its last byte.
template <std::size_t N>
std::string Field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

}  // namespace

// The node's own mask is enough by itself. Otherwise the message must ask for the style, and for a
// remote source it must also be one that travels back: CreateZorEvent would drop any other after
// building it.
bool MsgEventWanted(std::uint32_t nodeMask, std::uint32_t style, std::int32_t flag, std::int32_t reportType) {
    const auto asked = static_cast<std::uint32_t>(reportType);
    if ((nodeMask & style) != 0) return true;
    if (flag != kReportRemoteSrc) return (asked & style) != 0;
    return (style & kBackToSource) != 0 && (asked & style) != 0;
}

// The node's mask must ask for the style here. What the message itself asked for plays no part,
// since that copy goes to the report queue.
bool EventToEventQue(std::uint32_t nodeMask, std::uint32_t style, std::int32_t flag) {
    return (nodeMask & style) != 0 && (flag == kReportRemoteSrc || (style & kReceivingStyles) == 0);
}

bool EventBackToSource(std::uint32_t style) { return (style & kBackToSource) != 0; }

// The limit counts the content after the head, so the head survives even a limit of 0. With a
// limit of 100, an event of head + 250 bytes becomes head + 100, while one of head + 40 keeps its
// length. A negative limit cuts nothing.
std::size_t CutEventLength(std::size_t length, std::int32_t eventContentSize) {
    if (eventContentSize < 0) return length;
    return std::min(length, kEventHeadSize + static_cast<std::size_t>(eventContentSize));
}

// Lays out the event structure followed by the message bytes. The structure starts zeroed, and
// snprintf shortens a long code or description to its field and terminates it; a null one becomes
// an empty text.
std::vector<char> EventBytes(std::uint32_t style, std::int32_t time, const char* code, const char* descript,
                             std::span<const char> message) {
    ZOREVENT_INFO event{};
    event.style = static_cast<std::int32_t>(style);
    event.evTime = time;
    std::snprintf(event.evFlag, sizeof event.evFlag, "%s", code == nullptr ? "" : code);
    std::snprintf(event.reason, sizeof event.reason, "%s", descript == nullptr ? "" : descript);
    std::vector<char> bytes(sizeof event + message.size());
    std::memcpy(bytes.data(), &event, sizeof event);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!message.empty()) std::memcpy(bytes.data() + sizeof event, message.data(), message.size());
    return bytes;
}

// Builds the event once and offers it first to the node's EVENT queue, then to the queue named by
// the reported message. It returns 0 also when nobody wants the event, and -1 when a read, a queue
// lookup or a store failed.
int CreateZorEvent(std::uint32_t style, const char* code, const char* descript, const EventSource& source) {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return -1;
    const System& sys = ctrl->Sys;
    std::vector<char> message;
    // A queue index selects the stored message, which must hold at least its information. Without
    // one, source.info supplies the information alone, and with neither the event concerns no
    // message and can reach only the EVENT queue.
    if (source.queIdx >= 0) {
        if (!StoredMessage(source.flag, source.queIdx, source.desIdx, message) || message.size() < kZorMsgInfoSize) {
            ErrHere(-1);
            WriteSysLog("CreateZorEvent: message of queue %d, MsgDesIdx = %d cannot be read.", source.queIdx,
                        source.desIdx);
            return -1;
        }
    } else if (source.info != nullptr) {
        const auto* bytes = reinterpret_cast<const char*>(source.info);
        message.assign(bytes, bytes + kZorMsgInfoSize);
    }
    std::vector<char> event =
        EventBytes(style, static_cast<std::int32_t>(std::time(nullptr)), code, descript, message);
    if (source.queIdx >= 0) event.resize(CutEventLength(event.size(), sys.EventContentSize));

    ZORMSG_INFO info{};
    // The information is read from the uncut message, and copied because the byte buffer need not
    // be aligned for the structure.
    const bool aboutMsg = message.size() >= kZorMsgInfoSize;
    if (aboutMsg) std::memcpy(&info, message.data(), kZorMsgInfoSize);

    const auto mask = static_cast<std::uint32_t>(sys.EventDefine);
    if (EventToEventQue(mask, style, source.flag)) {
        // A node without an EVENT queue keeps no events of its own.
        const int e = GetRcvQIndex(kEventQueName);
        // A failed store returns here, before the report queue gets its copy. The count of 1 marks
        // the queue as full until CheckEventQue looks again.
        if (e >= 0 && WriteEventToRcvQue(e, event) != 0) {
            EventQueFullCount() = 1;
            return -1;
        }
    }
    if (!aboutMsg || (static_cast<std::uint32_t>(info.ReportType) & style) == 0) return 0;
    const std::string reportQ = Field(info.ReportQName);
    // The reported message came from another node, so its report queue is there too: the event
    // needs a send queue matching both that node and that queue name.
    if (source.flag == kReportRemoteSrc) {
        if (!EventBackToSource(style)) return 0;
        const std::string src = Field(info.SrcNode);
        const int s = SndQToReportQueue(src.c_str(), reportQ.c_str());
        if (s < 0) {
            ErrHere(-1);
            WriteSysLog("CreateZorEvent: Snd que not found, Dest = [%s], RcvQName = [%s].", src.c_str(), reportQ.c_str());
            return -1;
        }
        return WriteEventToSndQue(s, event);
    }
    // With the remote case handled above, these two flags mean the report queue is on this node.
    // Other flags end here without an error.
    if (source.flag != kReportInSndQ && source.flag != kReportLocalSrc) return 0;
    const int r = GetRcvQIndex(reportQ.c_str());
    if (r < 0) {
        ErrHere(-1);
        WriteSysLog("CreateZorEvent: report queue [%s] not found.", reportQ.c_str());
        return -1;
    }
    return WriteEventToRcvQue(r, event);
}
