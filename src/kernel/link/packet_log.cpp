/*
 * Builds one text line from a host-form packet and appends it to a log file whose descriptor stays
 * open between calls. uDLog asks LoggedKind whether the log level wants the packet, has
 * PacketLogLine format it, then opens the file if needed, rotates it and writes. The head is
 * printed first, then the part that fits the type: message, check or registration. The descriptor
 * is the only state kept; ClosePacketLog or a failed write closes it, and the next logged packet
 * opens it again.
 */
#include "kernel/link/packet_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kernel/link/check_wire.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/msg_dump.h"
#include "kernel/link/pkt_order.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/segments.h"
#include "public/timetext.h"

namespace {

constexpr int kLevelControl = 1;
constexpr int kLevelMessages = 2;
// No kind has this level: it only adds the data part in AppendMessage, so level 3 writes the same
// as level 2.
constexpr int kLevelData = 4;
constexpr std::size_t kBroadcastFlagByte = 240;

// Level is the lowest log level that writes the kind. An empty Name is not null: a check packet
// with an unknown Pkt still gets its line, with nothing between the bars.
struct Kind {
    const char* Name = nullptr;   // null: not written
    int Level = 0;
};

bool IsMessageType(std::uint8_t type) { return type == UD_BUFMSG || type == UD_FILEMSG || type == UD_EVENTMSG; }

// Types without a case, UD_SECSESSION among them, get a null Name and stay out of the log. pk
// counts only for message blocks: Seq 0 gives MSGREQ and Seq 3 gives MSGDAT, while an
// acknowledgement is settled by Pkt before Seq is looked at.
Kind KindOf(const UD_HEAD& head, const MSG_PK& pk) {
    switch (head.Type) {
    case UD_BEAT: case UD_REG: case UD_ACCEPT: case UD_REJ: case UD_BEATREQ:
        return {"NETCTL", kLevelControl};
    case UD_CHECK:
        return {head.Pkt == CHKREQ ? "CHKREQ" : head.Pkt == CHKACK ? "CHKACK" : "", kLevelControl};
    case UD_DISPATCH:
        return {"DISCTL", kLevelControl};
    case UD_BUFMSG: case UD_FILEMSG: case UD_EVENTMSG:
        if (head.Pkt == MSGACK) return {"MSGACK", kLevelMessages};
        if (head.Pkt != MSGBLOCK) return {"", kLevelMessages};
        return {pk.Seq == 0 ? "MSGREQ" : "MSGDAT", kLevelMessages};
    default:
        return {};
    }
}

void AppendHead(std::string& line, const UD_HEAD& h) {
    AppendField(line, "|", h.src);
    AppendField(line, "=>", h.dest);
    AppendFormat(line, ", Type=%d, Pkt=%d, PktLen=%d, AckCode=%d, ClusterFlag=%d, DisptributeFlag=%d, PriorityIdx=%d",
                 h.Type, h.Pkt, h.PktLen, h.AckCode, h.ClusterFlag, h.DisptributeFlag, h.PriorityIdx);
    AppendField(line, ", SndQName=", h.SndQName);
    AppendField(line, ", RealSnd=", h.RealSnd);
    AppendField(line, ", RealRcv=", h.RealRcv);
    AppendField(line, ", GateName=", h.GateName);
    AppendField(line, ", ClusName=", h.ClusName);
    AppendFormat(line, ", ChkSum=%d. ", h.ChkSum);
}

void AppendData(std::string& line, std::span<const std::uint8_t> packet, std::size_t from) {
    line += " |DATA: [";
    // subspan may not start past the end, so a packet that ends at or before this offset shows
    // empty brackets.
    if (from < packet.size()) AppendEscaped(line, packet.subspan(from));
    line += ']';
}

void AppendMessage(std::string& line, std::span<const std::uint8_t> packet, const UD_HEAD& h, const MSG_PK& pk,
                   int logLevel) {
    line += '|';
    DumpMsgPk(line, pk);
    if (h.Pkt != MSGBLOCK) return;
    // Block 0 carries a ZORMSG_INFO ahead of its data; later blocks have none and their data
    // starts at kMsgHeadLen, hence the two offsets.
    if (pk.Seq == 0) {
        line += '|';
        DumpZorMsgInfo(line, HostRecordAt<ZORMSG_INFO>(packet, kBlock0InfoOffset));
        if (logLevel >= kLevelData || h.Type == UD_FILEMSG) AppendData(line, packet, kBlock0DataOffset);
    } else if (pk.Seq > 0 && logLevel >= kLevelData) {
        AppendData(line, packet, kMsgHeadLen);
    }
}

void AppendCheck(std::string& line, std::span<const std::uint8_t> packet) {
    const CHECK_HEAD c = HostRecordAt<CHECK_HEAD>(packet, kCheckHeadOffset);
    // The flag is the 241st byte, so a packet of 240 bytes or fewer prints 0 instead of reading
    // past the span.
    const int broadcast = packet.size() > kBroadcastFlagByte ? packet[kBroadcastFlagByte] : 0;
    AppendFormat(line, "|CHECK_HEAD: SndWinIdx=%d, CheckId=<%d,%d>, BroadcastFlag=%d.", c.SndWinIdx, c.CheckId[0],
                 c.CheckId[1], broadcast);
    line += "|MSG_CHECK: ";
    // Only whole entries are printed: with two and a half entries in the packet, the third fails
    // the size test and is left out.
    for (std::size_t at = kCheckEntriesOffset; at + kCheckEntrySize <= packet.size(); at += kCheckEntrySize) {
        const MSG_CHECK e = HostRecordAt<MSG_CHECK>(packet, at);
        AppendFormat(line, "(%d,%d,<%d,%d>,<%d,%d,%d>,%d,%d,%d) ", e.PriorityIdx, e.SndMsgIdx, e.MsgReqTime,
                     e.MsgReqId, e.MsgSingleId.time, e.MsgSingleId.id,
                     static_cast<std::int16_t>(e.MsgSingleId.rgsLoc), e.Result, e.RcvQIdx, e.RcvMsgDesIdx);
    }
}

// The password field is left out on purpose.
void AppendReg(std::string& line, std::span<const std::uint8_t> packet) {
    const REG r = HostRecordAt<REG>(packet, kRegOffset);
    AppendFormat(line,
                 "|REG: Beattimev=%d, Deadtimev=%d, MaxUnitNum=%d, MaxSndBlockNum=%d, MaxRcvBlockNum=%d, "
                 "SystemSndBufSize=%d, SystemRcvBufSize=%d",
                 r.Beattimev, r.Deadtimev, r.MaxUnitNum, r.MaxSndBlockNum, r.MaxRcvBlockNum,
                 static_cast<std::int32_t>(r.SystemSndBufSize), static_cast<std::int32_t>(r.SystemRcvBufSize));
    AppendField(line, ", MyName=", r.MyName);
    AppendField(line, ", Alias=", r.Alias);
    AppendField(line, ",UpName=", r.UpName);
    line += ". ";
}

// Owns the descriptor, with -1 for closed. Close resets it, so a second Close does nothing; a copy
// would close the same descriptor again, so hand it on by reference.
struct PacketLogFile {
    int Fd = -1;
    ~PacketLogFile() { Close(); }
    void Close() {
        if (Fd >= 0) close(Fd);
        Fd = -1;
    }
};

PacketLogFile& LogFile() {
    static PacketLogFile file;
    return file;
}

// write may take only part of the text: when 120 of 300 bytes are taken, the next turn sends the
// other 180. An interrupted call is repeated; a result of 0 counts as failure, or the loop might
// never end. After false, the start of the line may already be in the file.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The kind of a packet the log level asks to write; a null Name when none.
Kind LoggedKind(std::span<const std::uint8_t> packet, int logLevel) {
    // HeadOf copies a full head without checking the size, so shorter packets are turned away
    // first.
    if (logLevel <= 0 || packet.size() < kUdHeadSize) return {};
    const Kind kind = KindOf(HeadOf(packet), HostRecordAt<MSG_PK>(packet, kMsgPkOffset));
    return logLevel < kind.Level ? Kind{} : kind;
}

}  // namespace

std::string PacketLogLine(std::span<const std::uint8_t> packet, char direction, int logLevel,
                          std::string_view stamp) {
    const Kind kind = LoggedKind(packet, logLevel);
    if (kind.Name == nullptr) return {};
    // Head and MSG_PK are read before the span is cut to PktLen. With PktLen 300 in a 1000-byte
    // span, the body printers see 300 bytes; a PktLen beyond the span leaves it as it is.
    const UD_HEAD head = HeadOf(packet);
    const MSG_PK pk = HostRecordAt<MSG_PK>(packet, kMsgPkOffset);
    // Only the packet's own bytes are shown, never the padding or the rest of
    // a buffer.
    if (head.PktLen > 0) packet = packet.first(std::min(packet.size(), static_cast<std::size_t>(head.PktLen)));

    std::string line(stamp);
    line += direction == kPktReceived ? "|RCV" : "|SND";
    line += '|';
    line += kind.Name;
    AppendHead(line, head);
    if (IsMessageType(head.Type))
        AppendMessage(line, packet, head, pk, logLevel);
    else if (head.Type == UD_CHECK)
        AppendCheck(line, packet);
    else if (head.Type == UD_REG)
        AppendReg(line, packet);
    line += '\n';
    return line;
}

// Takes the host form: zo_send passes its caller's packet, not the buffer it turned to wire form.
// Without a control record there is no log level to go by, so nothing is written.
void uDLog(std::span<const std::uint8_t> packet, char direction) {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return;
    // The time stamp is dear (a formatted local time): only a line that is
    // written gets one.
    if (LoggedKind(packet, ctrl->Sys.LogLevel).Name == nullptr) return;
    const std::string line = PacketLogLine(packet, direction, ctrl->Sys.LogLevel, GetCurMTime());
    if (line.empty()) return;
    const std::string& path = Env().PktLogFile;
    PacketLogFile& file = LogFile();
    if (file.Fd < 0) {
        file.Fd = OpenNodeLog(path);
        // Fd stays negative after a failed open, so the next packet to be logged tries again.
        if (file.Fd < 0) {
            ErrHere(kErrSystem);
            WriteSysLog("uDLog: fopen error, name=[%s]", path.c_str());
            return;
        }
    }
    // Rotation runs before the write, and a non-zero result gives up this line.
    if (RotateNodeLog(path, file.Fd) != 0) return;
    if (!WriteAll(file.Fd, line)) file.Close();
}

// Does nothing when no packet was ever logged, as Close skips a descriptor of -1.
void ClosePacketLog() { LogFile().Close(); }
