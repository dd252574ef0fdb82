// The node link protocol over the lines: sending and receiving packets
// through each line's buffers without blocking, registration and beats.
// Packets are handed around in host order, as the kernel builds and reads
// them; only the line buffers hold the wire form while bytes move.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "kernel/link/link_wire.h"
#include "kernel/records/lines_records.h"

// --- sending -------------------------------------------------------------------

// zo_send results.
inline constexpr int kSendTaken = 0;
inline constexpr int kSendBusy = 1;
inline constexpr int kSendFailed = -1;

// Puts a packet (host order, length bytes) into the line's send buffer and
// sends what the socket takes. whole: the packet is complete with its head.
int zo_send(int sipIdx, std::span<const std::uint8_t> packet, int whole = 1);
// Pushes out the rest of the buffered packet: 0 all sent or nothing left, 1
// more to send later, -1 the line is not open or the send failed.
int SndBLK(int sipIdx);
// 1 the send buffer is busy, 0 free, -1 the line is not open.
int JudgeSndBuf(int sipIdx);
// A line closing: what it holds for the end of the step gets one try, then
// is dropped with what the socket refused before.
void SendHeldOnClose(int sipIdx);
// A line opening starts with nothing held.
void DropHeldPackets(int sipIdx);

// --- receiving -----------------------------------------------------------------

// Reads from the line: 0 a whole packet is ready, 1 not yet, -1 error, -2
// the peer closed (the line is closed in both cases).
int RcvBLK(int sipIdx);
// Dispatches the ready packet of the line's receive buffer.
void OnPktReady(int sipIdx);

// --- registration and beats ------------------------------------------------------

void s_uRemoteReg(int sipIdx);
void r_uRemoteReg(int sipIdx, std::span<const std::uint8_t> packet);
void r_uRemAccept(int sipIdx, std::span<const std::uint8_t> packet);
void r_uRemREJ(int sipIdx, std::span<const std::uint8_t> packet, int reason);
// 0 accepted, else the reject reason.
int CheckDnNodeLogin(int sipIdx, const REG& reg);
void Send_uBeat(int sipIdx);
void Recv_uBeat(int sipIdx);
void Recv_uBeatRequest(int sipIdx);
void TestLineIfNeed(int sipIdx);

// The text of a reject reason, as the rejected side logs it.
const char* RejectReasonText(int reason);

// --- packets -------------------------------------------------------------------

// A line's countdowns after a whole packet of this type went out or came in.
enum class PktWay { Sent, Received };
void PktCountdowns(int sipIdx, SIP& sip, std::uint8_t type, PktWay way);

// Whether small-packet mode is on for this node.
bool SmallPktMode();
// A packet of a bare head: type, sub-type, length 228, the names.
void BuildHeadOnly(std::span<std::uint8_t, kUdHeadSize> out, std::uint8_t type, const char* dest, const char* src);

// Puts a name into a fixed wire field: cut to fit, ended with a zero, and
// zero behind it.
template <std::size_t N>
void PutName(char (&field)[N], const char* name) {
    const std::size_t n = strnlen(name, N - 1);
    std::memcpy(field, name, n);
    std::memset(field + n, 0, N - n);
}
