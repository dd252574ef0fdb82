/*
 * Runs the security exchange that precedes registration on a line, by carrying the output of one
 * side's exit to the exit on the other side. The connecting node opens with round 0, and each
 * answer raises the round by one, so even rounds come from the connecting node and odd ones from
 * the accepting node. Status and phase in each packet decide whether the exchange goes on, ends in
 * a registration or closes the line. No exchange state is kept between packets except
 * SecExitDefine in the line's row; the round comes back in the packet. Sending, registering,
 * closing and the exit itself are called through one shared table of steps.
 */
#include "kernel/link/sec_session.h"

#include <array>
#include <cstring>

#include "kernel/kernel_trace.h"
#include "kernel/link/data_exit.h"
#include "kernel/link/field_text.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_node.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_wire.h"
#include "kernel/link/pkt_order.h"
#include "node/err_codes.h"
#include "node/exitlib.h"
#include "node/log.h"

namespace {

using NameText = std::array<char, kNodeNameSize>;

// One UD_SECSESSION under construction, in a work buffer of a whole packet.
class SecPacket {
public:
    SecPacket(std::uint32_t round, const char* sender, const char* receiver) {
        // Clears the whole record, padding included, so status, phase and security bits are 0
        // until the caller sets them.
        std::memset(&body_, 0, sizeof body_);
        body_.Round = round;
        PutName(body_.SndNode, sender);
        PutName(body_.RcvNode, receiver);
    }

    SecSessionBody& Body() { return body_; }
    // The exit writes straight to where its data belongs in the packet, so nothing is copied
    // later. The room is all that follows the fixed part of the buffer.
    std::span<std::uint8_t> ExitData() {
        return std::span(buffer_).subspan(static_cast<std::size_t>(kSecSessionDataOffset));
    }

    // The packet with `dataLen` bytes of exit data, ready for zo_send.
    std::span<std::uint8_t> Finish(int dataLen) {
        BuildHeadOnly(std::span(buffer_).first<kUdHeadSize>(), UD_SECSESSION, body_.RcvNode, body_.SndNode);
        UD_HEAD head = HeadOf(buffer_);
        head.PktLen = static_cast<std::int16_t>(kSecSessionDataOffset + dataLen);
        PutHead(buffer_, head);
        PutHostRecord(std::span(buffer_), kSecSessionOffset, body_);
        return std::span(buffer_).first(static_cast<std::size_t>(head.PktLen));
    }

private:
    SecSessionBody body_;
    std::array<std::uint8_t, kLineBufSize> buffer_{};
};

// Starts out as a failure, with callers reading a Result below 1 as a failed exit.
struct ExitOutcome {
    int Result = 0;
    std::uint32_t Status = kSecStatusFailed;
    int OutLen = 0;
};

ExitOutcome CallExit(std::uint32_t round, const char* node, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> output) {
    ExitOutcome out;
    // OutLen works both ways: it tells the exit how much room there is and comes back as the
    // length written. In the opening call the input is empty, so the exit gets a length of 0.
    out.OutLen = static_cast<int>(output.size());
    int status = 0;
    out.Result = SecSessionSteps().Exit(static_cast<int>(round), node,
                                        reinterpret_cast<const char*>(input.data()),
                                        static_cast<int>(input.size()), reinterpret_cast<char*>(output.data()),
                                        &out.OutLen, &status);
    out.Status = static_cast<std::uint32_t>(status);
    // An output longer than its room has overrun it: a failed exit.
    if (out.OutLen < 0 || out.OutLen > static_cast<int>(output.size())) out.Result = 0;
    return out;
}

// Logs and closes the line; callers return right after it, so nothing more is sent in this
// exchange.
void FailLine(int line, const SIP& sip, const char* step) {
    ErrHere(kErrExit);
    WriteSysLog("%s: SecChannelExit error, idx=%d [%s]", step, line, PeerOf(sip));
    SecSessionSteps().Close(line);
}

// The first number logged is either the phase received or the status of the local exit, depending
// on which one did not fit.
void StatusError(int line, const SIP& sip, std::uint32_t got, std::uint32_t peerStatus) {
    ErrHere(kErrExit);
    WriteSysLog("ContinueSecSession: SessionStatusError idx=%d [%s]  %d  %d", line, PeerOf(sip),
                static_cast<int>(got), static_cast<int>(peerStatus));
    SecSessionSteps().Close(line);
}

void Send(int line, const SIP& sip, SecPacket& packet, int dataLen) {
    // A step result of 0 means sent. A failure is only logged, and the line is not closed here.
    if (SecSessionSteps().Send(line, packet.Finish(dataLen)) == 0) return;
    ErrHere(kErrLine);
    WriteSysLog("s_uSecSession: zo_send error, idx=%d [%s]", line, PeerOf(sip));
}

// The exchange is over: the connecting node registers. Only an up-node line
// registers; a down-node slot told so by its peer is out of step.
void Register(int line, const SIP& sip, std::uint32_t phase, std::uint32_t peerStatus) {
    if (UpNodeOfLine(line) == nullptr) return StatusError(line, sip, phase, peerStatus);
    SecSessionSteps().Register(line);
}

int SendWhole(int line, std::span<std::uint8_t> packet) { return zo_send(line, packet, 1); }
void CloseLine(int line) { CloseSockId(line, 0); }

}  // namespace

// One table for the whole program, handed out by reference: a step replaced through it is used by
// every later call in this file.
SecSessionLink& SecSessionSteps() {
    static SecSessionLink steps{SendWhole, s_uRemoteReg, CloseLine, SecChannelExit};
    return steps;
}

void StartSecSession(int line) {
    SIP* sip = SipRow(line);
    const UpNodeRecord* up = UpNodeOfLine(line);
    // Only a line with an up-node record opens an exchange; other lines return without a log
    // entry.
    if (sip == nullptr || up == nullptr) return;
    const NameText local = LocalNodeNameText();
    const NameText upName = TerminatedText(up->UpName);
    // Kept in the own row and sent as SecBits below, so that both ends work with the same setting.
    sip->SecExitDefine = up->SecExitDefine;
    if (DbgHere()) WriteDbgLog(1, kDbgLink, "StartSecSession, idx=%d [%s]->[%s]", line, local.data(), upName.data());

    SecPacket packet(0, local.data(), upName.data());
    const ExitOutcome out = CallExit(0, local.data(), {}, packet.ExitData());
    // Status 1 at once means the exit has nothing to exchange: no session.
    if (out.Result < 1 || out.Status == kSecStatusFailed || out.Status == kSecStatusDone)
        return FailLine(line, *sip, "StartSecSession");
    packet.Body().ExitStatus = out.Status;
    packet.Body().Phase = kSecPhaseData;
    packet.Body().SecBits = static_cast<std::uint32_t>(up->SecExitDefine);
    Send(line, *sip, packet, out.OutLen);
}

void ContinueSecSession(int line, std::span<const std::uint8_t> packet) {
    SIP* sip = SipRow(line);
    if (sip == nullptr) return;
    if (packet.size() < kUdHeadSize) return;
    const UD_HEAD head = HeadOf(packet);
    // The lower bound also protects the subtraction for the input below, which is unsigned and
    // would wrap for a shorter packet.
    if (head.PktLen < kSecSessionDataOffset || static_cast<std::size_t>(head.PktLen) > packet.size()) {
        ErrHere(kErrExit);
        WriteSysLog("ContinueSecSession: length error, idx=%d [%s] PktLen=%d", line, PeerOf(*sip),
                    head.PktLen);
        return SecSessionSteps().Close(line);
    }
    // After the login an exchange packet could only rewrite the line's
    // security bits: it is dropped.
    if (sip->stats != SIP_REGISTERING) {
        ErrHere(kErrExit);
        WriteSysLog("ContinueSecSession: stats error, idx=%d [%s] stats=%d", line, PeerOf(*sip),
                    sip->stats);
        return;
    }
    const SecSessionBody body = HostRecordAt<SecSessionBody>(packet, kSecSessionOffset);
    const std::uint32_t round = body.Round;
    const std::uint32_t peerStatus = body.ExitStatus;
    const std::uint32_t phase = body.Phase;
    const NameText local = LocalNodeNameText();
    const NameText sender = TerminatedText(body.SndNode);
    if (DbgHere())
        WriteDbgLog(1, kDbgLink, "ContinueSecSession, idx=%d [%s]->[%s]", line, sender.data(), local.data());

    // Even rounds come from the connecting node: the exits always get its name.
    const bool fromConnecting = round % 2 == 0;
    const char* exitNode = fromConnecting ? sender.data() : local.data();
    // Only the opening round sets the bits; later packets of the exchange leave them alone.
    if (round == 0) sip->SecExitDefine = static_cast<std::int32_t>(body.SecBits);
    const auto input = packet.subspan(kSecSessionDataOffset, static_cast<std::size_t>(head.PktLen) -
                                                                 kSecSessionDataOffset);
    // Built before it is known whether an answer is needed, because its data area is also where
    // the exit writes in the last phase.
    SecPacket answer(round + 1, local.data(), sender.data());

    // The peer is done. kSecPhaseComplete needs no further exit call, while kSecPhaseLast brings
    // data for one more, made with the received round and not the next one. That call has to end
    // in Done, and its output is not sent.
    if (peerStatus == kSecStatusDone && (phase == kSecPhaseComplete || phase == kSecPhaseLast)) {
        if (phase == kSecPhaseLast) {
            const ExitOutcome out = CallExit(round, exitNode, input, answer.ExitData());
            if (out.Result < 1 || out.Status != kSecStatusDone) return FailLine(line, *sip, "ContinueSecSession");
        }
        return Register(line, *sip, phase, peerStatus);
    }
    if ((peerStatus != kSecStatusGoOn && peerStatus != kSecStatusLast) || phase != kSecPhaseData)
        return StatusError(line, *sip, phase, peerStatus);

    // The exit works on the round it is about to answer: data received in round 0 is handled as
    // round 1.
    const ExitOutcome out = CallExit(round + 1, exitNode, input, answer.ExitData());
    if (out.Result < 1 || out.Status == kSecStatusFailed) return FailLine(line, *sip, "ContinueSecSession");
    // Both ends have finished. If A opens with status Last and B's exit returns Done, B sends Done
    // with kSecPhaseComplete in round 1, and A registers on receiving it. If it is the connecting
    // node that finishes here, it registers at once without another packet.
    if (out.Status == kSecStatusDone && peerStatus == kSecStatusLast) {
        if (!fromConnecting) return Register(line, *sip, phase, peerStatus);
        answer.Body().ExitStatus = kSecStatusDone;
        answer.Body().Phase = kSecPhaseComplete;
        return Send(line, *sip, answer, 0);
    }
    // Done also lands here when the peer announced GoOn and still expects more, because the two
    // exits then disagree about the end.
    if (out.Status != kSecStatusGoOn && out.Status != kSecStatusLast)
        return StatusError(line, *sip, out.Status, peerStatus);
    answer.Body().ExitStatus = out.Status;
    answer.Body().Phase = kSecPhaseData;
    Send(line, *sip, answer, out.OutLen);
}
