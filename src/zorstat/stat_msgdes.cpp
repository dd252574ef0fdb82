/*
 * Prints one message descriptor at a time: its fields, then the head of its unit list, then a
 * short sample of the data those units hold. The list printer walks a queue's links and hands each
 * descriptor to the detail printer, which ends in the sample routine. Units are reached through a
 * source object built once from a queue, which opens the data file when the queue is on disk and
 * binds the matching read function. That one source is then passed by reference for all
 * descriptors of the queue, so it must outlive the walk.
 */
#include "zorstat/stat_msgdes.h"

#include <fcntl.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <string>

#include "kernel/link/msg_dump.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_walk.h"

namespace {

// Caps the data shown for message events, for the first unit of a kUdBuffer message and for the
// last unit of a longer one.
constexpr int kShortData = 20;
// An event unit holds a ZORMSG_INFO, the ZOREVENT_INFO, a second ZORMSG_INFO and then data, so the
// data starts after the sum of the three sizes.
constexpr int kEventDataAt = kZorMsgInfoSize + static_cast<int>(sizeof(ZOREVENT_INFO)) + kZorMsgInfoSize;

// A queue kept in memory gets -1 here as well, which is why FileOpen tests disk_ before it looks
// at the descriptor.
int OpenData(bool disk, const char* path) { return disk ? open(path, O_RDONLY | O_CLOEXEC) : -1; }

// Bytes of a unit from `from` on, at most `limit` of them (no limit below 0).
std::string UnitData(const DataUnit& unit, int from, int limit, int* length) {
    *length = std::max(unit.Len - from, 0);
    // Only the shown text is cut, while *length keeps the full count. With Len=50, from=0 and
    // limit=20 the caller prints Len=50 beside 20 bytes of data; with limit=-1 all 50 are shown.
    const int shown = limit < 0 ? *length : std::min(*length, limit);
    return DataText(unit.data + from, shown);
}

// Prints an event unit without a closing newline, which PrintSample adds. The records are copied
// out of the byte buffer with memcpy, so their position in the unit need not suit their alignment.
void PrintEventLine(const DataUnit& unit) {
    ZOREVENT_INFO event{};
    ZORMSG_INFO cause{};
    std::memcpy(&event, unit.data + kZorMsgInfoSize, sizeof event);
    std::memcpy(&cause, unit.data + kZorMsgInfoSize + sizeof event, sizeof cause);
    const char kind = event.evFlag[0];
    // Any flag other than '1' or '2', a NUL included, is labelled as a message event.
    const char* label = kind == '1' ? "EVENT_OF_NET" : kind == '2' ? "EVENT_OF_PRG" : "EVENT_OF_MSG";
    Print("|%s: Time=[%s], EvFlag=[%s], reason=[%s]. ", label, TimeText(event.evTime).c_str(),
          Text(event.evFlag).c_str(), Text(event.reason).c_str());
    // Network and program events end here; the second ZORMSG_INFO and the data behind it are
    // printed for message events only.
    if (kind == '1' || kind == '2') return;
    PrintZorMsgInfo(cause);
    int length = 0;
    const std::string data = UnitData(unit, kEventDataAt, kShortData, &length);
    Print(" ||Len=%d Data=[%s] ", length, data.c_str());
}

// The first and the last unit of a message.
void PrintSample(const MsgDes& des, const UnitSource& units) {
    // The check concerns logged messages only, and FileOpen is true for a memory queue, so this
    // error appears just when a disk queue's file could not be opened.
    if (des.Log != 0 && !units.FileOpen()) {
        Print("[open DataFile error!]\n");
        return;
    }
    DataUnit unit{};
    if (!units.Read(des.UnitsLinkHandle.Head, unit)) {
        Print("[fread DataFile error!]\n");
        return;
    }
    // Event units have their own layout, so they must branch off before the code below reads the
    // start of the unit as a ZORMSG_INFO. Their last unit is not sampled.
    if (des.udtype == kUdEvent) {
        PrintEventLine(unit);
        Print("\n");
        return;
    }
    ZORMSG_INFO info{};
    std::memcpy(&info, unit.data, sizeof info);
    Print("[FirstUnit]: ");
    PrintZorMsgInfo(info);
    int length = 0;
    // The header is taken off the length: a unit with Len equal to kZorMsgInfoSize + 5 shows
    // Len=5. Types other than kUdBuffer show the whole rest of the unit.
    std::string data = UnitData(unit, kZorMsgInfoSize, des.udtype == kUdBuffer ? kShortData : -1, &length);
    Print(" ||Len=%d Data=[%s] ", length, data.c_str());
    // With a single unit, head and tail are the same, and a second read would repeat the first
    // sample.
    if (des.UnitsLinkHandle.Num > 1) {
        if (!units.Read(des.UnitsLinkHandle.Tail, unit)) {
            Print("[fread DataFile error!]\n");
            return;
        }
        // Data is taken from offset 0 because this unit is shown without a ZORMSG_INFO in front,
        // unlike the first.
        data = UnitData(unit, 0, kShortData, &length);
        Print("[LastUnit]: ||Len=%d Data=[%s]", length, data.c_str());
    }
    Print("\n");
}

}  // namespace

// The reader keeps its own copy of the queue view but reaches the file through this, so the object
// must stay where it was constructed; callers build it in place and pass references. The members
// are initialized in declaration order, the file before the reader that uses it.
UnitSource::UnitSource(const RcvQueue& q)
    : disk_(q.disk), file_(OpenData(q.disk, q.q->DataFile)), read_([this, q](int unit, DataUnit& out) {
          return ReadQueUnit(q, unit, file_.get(), out);
      }) {}

UnitSource::UnitSource(const SndQueue& q)
    : disk_(q.disk), file_(OpenData(q.disk, q.q->DataFile)), read_([this, q](int unit, DataUnit& out) {
          return ReadSndUnit(q, unit, file_.get(), out);
      }) {}

// The finished line goes through PrintText, so a percent sign in the message fields is not taken
// for a format.
void PrintZorMsgInfo(const ZORMSG_INFO& info) {
    std::string line;
    DumpZorMsgInfo(line, info);
    PrintText(line);
}

void PrintEventInfo(const ZOREVENT_INFO& e) {
    Print("ZOREVENT_INFO: style=0x%x, EvTime=%d, EvFlag=[%s], reason=[%s].", static_cast<unsigned>(e.style), e.evTime,
          Text(e.evFlag).c_str(), Text(e.reason).c_str());
}

void PrintAppQue(const APP_QUE& q) {
    Print("APP_QUE: mtype=%d, rtype=%d, RgsLoc=%d, QueName=[%s], Command=%d, TxFlag=%d, timeout=%d, BegRcvTime=%d, "
          "bufHead=%d, bufTail=%d, bufNum=%d, QueryTime=%d. ",
          q.mtype, q.rtype, q.RgsLoc, Text(q.QueName).c_str(), q.Command, q.TxFlag, q.timeout, q.BegRcvTime, q.bufHead,
          q.bufTail, q.bufNum, q.QueryTime);
}

// Expire shows the life left, as a countdown: the descriptor keeps its life
// from BegTime.
namespace {
// The current time is taken at each call, so the same descriptor shows a smaller value on a later
// display.
int32_t LifeLeft(const MsgDes& d) {
    return RemainingLife(d.Expire, d.BegTime, static_cast<int32_t>(std::time(nullptr)));
}
}  // namespace

// Reads the Rcv part of the descriptor, so it must be given descriptors of a receive queue, with a
// source built from that same queue.
void StatPrintRcvMsgDes(const MsgDes& d, const UnitSource& units) {
    Print("Prev=%d Next=%d BegTime=%d SndWinIdx=%d SndMsgIdx=%d MsgReqTime=%d MsgReqId=%d udtype=%d EventType=%d "
          "RemoveFlag=%d Log=%d MsgSize=%" PRId64 " Expire=%d prior=%d FileFp=%d TxId=%d Status=%d MsgId=<%d,%d,%d> "
          "CorrMsgId=<%d,%d,%d> RcvMsgIdPrev=%d RcvMsgIdNext=%d BlkNum=%d AckCode=%d InAckMsgsLink=%d RcvSeq=%d "
          "SipIdx=%d WriteOffset=%d WriteUnitIndex=%d SndBlkSize=%d RcvIdx=%d SrcNode=[%s] ReportType=0x%x "
          "ReportQName=[%s] QueName=[%s] RollbackNum=[%d].",
          d.Prev, d.Next, d.BegTime, d.SndWinIdx, d.SndMsgIdx, d.MsgReqTime, d.MsgReqId, d.udtype, d.EventType,
          d.RemoveFlag, d.Log, d.MsgSize, LifeLeft(d), d.prior, d.FileFp, d.TxId, d.Status, d.MsgId.time, d.MsgId.id,
          d.MsgId.rgsLoc, d.CorrMsgId.time, d.CorrMsgId.id, d.CorrMsgId.rgsLoc, d.RcvMsgIdPrev, d.RcvMsgIdNext,
          d.BlkNum, d.Rcv.AckCode, d.Rcv.InAckMsgsLink, d.Rcv.RcvSeq, d.Rcv.SipIdx, d.Rcv.WriteOffset,
          d.Rcv.WriteUnitIndex, d.Rcv.SndBlkSize, d.Rcv.RcvIdx, Text(d.SrcNode).c_str(),
          static_cast<unsigned>(d.ReportType), Text(d.ReportQName).c_str(), Text(d.QueName).c_str(), d.RollbackNum);
    PrintHeadLine("UnitsLinkHandle", d.UnitsLinkHandle);
    PrintSample(d, units);
}

// Takes the index as an argument because it prints it in the line itself. It also prints the empty
// line after the sample, which callers of the receive version add themselves.
void StatPrintSndMsgDes(int desIdx, const MsgDes& d, const UnitSource& units) {
    Print("MsgDesIdx=%d Prev=%d Next=%d BegTime=%d SndMsgIdx=%d udtype=%d EventType=%d MsgId=<%d,%d,%d> "
          "CorrMsgId=<%d,%d,%d> MsgReqTime=%d MsgReqId=%d RemoveFlag=%d Log=%d MsgSize=%" PRId64 " Expire=%d prior=%d "
          "TxId=%d Status=%d BlkNum=%d SentAllFlag=%d PriorityDesIndex=%d ReadLoc=%" PRId64 " ReportType=0x%x "
          "ReportQName=[%s] QueName=[%s]. ",
          desIdx, d.Prev, d.Next, d.BegTime, d.SndMsgIdx, d.udtype, d.EventType, d.MsgId.time, d.MsgId.id,
          d.MsgId.rgsLoc, d.CorrMsgId.time, d.CorrMsgId.id, d.CorrMsgId.rgsLoc, d.MsgReqTime, d.MsgReqId,
          d.RemoveFlag, d.Log, d.MsgSize, LifeLeft(d), d.prior, d.TxId, d.Status, d.BlkNum, d.Snd.SentAllFlag,
          d.Snd.PriorityDesIndex, d.Snd.ReadLoc, static_cast<unsigned>(d.ReportType), Text(d.ReportQName).c_str(),
          Text(d.QueName).c_str());
    PrintHeadLine("UnitsLinkHandle", d.UnitsLinkHandle);
    PrintSample(d, units);
    Print("\n");
}

void PrintRcvList(const RcvQueue& q, const LinkHead& list, const UnitSource& units, const char* tag,
                  const char* state) {
    // The walk yields indexes into q.des, so the list must belong to this queue. Each descriptor
    // is flushed, so finished ones are out even if a later one takes long or the display is
    // interrupted.
    for (const int d : WalkRecords(q.des, q.desCount, list)) {
        Print("[%s%d,%s,%d][%s]: ", tag, q.idx, Text(q.rec->QueRcvName).c_str(), d, state);
        StatPrintRcvMsgDes(q.des[d], units);
        Print("\n");
        Flush();
    }
}
