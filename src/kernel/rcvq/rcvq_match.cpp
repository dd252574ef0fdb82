/*
 * Decides whether a stored message suits a reader and searches a queue's descriptor list for the
 * first that does. MatchMsgInRcvQ gets the checked queue view, opens the data file only if an
 * event style may have to be read from it, and walks the list with MsgMatches as the stop test.
 * MayHandOut is a separate question, put to the FinalReportRaised hook; the search does not ask
 * it.
 */
#include "kernel/rcvq/rcvq_match.h"

#include <cstring>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/records/report_records.h"
#include "public/text.h"

namespace {

constexpr int kMsgNameMatchLen = 48;
constexpr const char kTmpQueName[] = "Q_TMP";

bool IdSet(const ZORMSG_ID& id) {
    static constexpr ZORMSG_ID kNone{};
    return std::memcmp(&id, &kNone, sizeof id) != 0;
}

bool SameId(const ZORMSG_ID& a, const ZORMSG_ID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The style word of a stored event message: the first word after its
// information.
bool StoredEventStyle(const RcvQueue& q, int d, int dataFd, std::uint32_t& style) {
    const LinkHead& units = q.des[d].UnitsLinkHandle;
    DataUnit first;
    if (units.Num < 1 || units.Num > q.unitCount || !ReadQueUnit(q, units.Head, dataFd, first) ||
        first.Len < kZorMsgInfoSize + static_cast<int>(sizeof style))
        return false;
    std::memcpy(&style, first.data + kZorMsgInfoSize + kEventStyleOffset, sizeof style);
    return true;
}

}  // namespace

// The record is copied byte by byte because it need not be aligned for a 32-bit read. A null
// selection gives 0, which MsgMatches takes as no style wanted.
std::uint32_t EventSelStyle(const std::uint8_t* eventSel) {
    std::uint32_t style = 0;
    if (eventSel != nullptr) std::memcpy(&style, eventSel + kEventStyleOffset, sizeof style);
    return style;
}

bool MsgMatches(const RcvQueue& q, int d, const ZORMSG_INFO* criteria, const std::uint8_t* eventSel,
                int dataFd) {
    const MsgDes& des = q.des[d];
    if (eventSel != nullptr) {
        if (des.udtype != kUdEvent) return false;
        if (const std::uint32_t wanted = EventSelStyle(eventSel); wanted != 0) {
            std::uint32_t style = 0;
            // One shared bit is enough: wanted 6 accepts a stored style 2 and rejects 1. A message
            // whose style cannot be read does not match.
            if (!StoredEventStyle(q, d, dataFd, style) || (style & wanted) == 0) return false;
        }
        // With an event selection, CorrMsgId is the only criterion still looked at; names, node
        // and MsgId are ignored.
        return criteria == nullptr || !IdSet(criteria->CorrMsgId) || SameId(criteria->CorrMsgId, des.CorrMsgId);
    }
    if (criteria == nullptr) return true;
    const ZORMSG_INFO& c = *criteria;
    if (std::strncmp(c.QueName, kTmpQueName, sizeof c.QueName) == 0 && c.UsrContext[0] != '\0' &&
        std::strncmp(des.QueName, c.UsrContext, sizeof des.QueName) != 0)
        return false;
    if (IdSet(c.CorrMsgId) && !SameId(c.CorrMsgId, des.CorrMsgId)) return false;
    if (IdSet(c.MsgId) && !SameId(c.MsgId, des.MsgId)) return false;
    if (c.SrcNode[0] != '\0' && std::strncmp(c.SrcNode, des.SrcNode, sizeof des.SrcNode) != 0) return false;
    if (c.MsgName[0] != '\0' && StrMatch(c.MsgName, des.MsgName, kMsgNameMatchLen) != 0) return false;
    return true;
}

bool MayHandOut(const RcvQueue& q, int d) {
    const auto raised = GetRcvqHooks().FinalReportRaised;
    return raised == nullptr || !raised(q.idx, d, q.des[d].MsgId);
}

int MatchMsgInRcvQ(int rcvQIdx, const LinkHead& list, const ZORMSG_INFO* criteria,
                   const std::uint8_t* eventSel) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return -1;
    const int dataFd = q.disk && eventSel != nullptr ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    const int d = FindInDesList(q, list, [&](int at) { return MsgMatches(q, at, criteria, eventSel, dataFd); });
    // An ended list, a broken list (-2) and a refused queue all reach the caller as -1.
    return d >= 0 ? d : -1;
}
