/*
 * Writes the node configuration as text and drives the kernel's line steps by direct calls. The
 * injected clock g_now ties them together: StartLines makes the kernel read it, and Advance adds
 * to it and runs one timer step. Pump does the socket work and leaves the clock alone; it is also
 * handed to the fake peer, so that the kernel can move on while the peer waits. StartLines comes
 * first, and UpLineRegistered builds on it.
 */
#include "kernel/link/link_test_kernel.h"

#include <gtest/gtest.h>

#include "kernel/kernel_steps.h"
#include "kernel/process/kernel_clock.h"
#include "kernel/process/zord.h"
#include "kernel/link/sip_hooks.h"
#include "kernel/link/link_proto.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"

namespace linktest {

namespace {

// In seconds. Only Advance changes it, so thousands of Pump passes take no kernel time.
std::int32_t g_now = 1'000'000;

}  // namespace

std::string LinkConfig(int listenPort, int upPort, const std::string& upLineType, const std::string& systemExtra,
                       const std::string& sendQueues) {
    // A caller's text must carry its own record headings and end in a newline, since [RecvQueue]
    // follows it directly.
    const std::string queues = !sendQueues.empty()
                                   ? sendQueues
                                   : "[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\n"
                                     "QueRecordNum = 5\nQueSpaceSize = 10\nQueSaveMode = Buff\n";
    // systemExtra also needs its closing newline, or [SelfNode] would run on from its last value.
    return "[System]\nProcessNum = 4\nZcliProcNum = 2\nQINNum = 40\nQOUTNum = 40\nQAUXNum = 40\n"
           "SendBufferNum = 20\nRecvBufferNum = 20\nNetSndQueNum = 3\nRcvHistoryMsgNum = 5\n"
           "ClientFlag = 0\nSuperviseFlag = 0\nDebugLevel = DEBL4\nDebugMode = 0x3000fff\nTimeV = 1\n"
           "ListenPort = " + std::to_string(listenPort) + "\n" + systemExtra +
           "[SelfNode]\nLocalNodeName = N0\nLocalAliasName = ALIAS0\nLocalPassword = " + kSelfPassword + "\n"
           "[UpNode]\n[UpNodeRecord]\nUpName = UP\nNodeIP = 127.0.0.1\nConnPort = " + std::to_string(upPort) +
           "\nLineType = " + upLineType +
           "\nBeatTime = 7\nDeadTime = 25\nConnTime = 10\nConnWaitTime = 30\nSendBlock = 2\nRecvBlock = 3\n"
           "SendBuf = 8192\nRecvBuf = 4096\n"
           "[DownNode]\n"
           "[DownNodeRecord]\nDownName = D1\nDownPassword = " + kD1Password + "\n"
           "[DownNodeRecord]\nDownName = D2\nDownStatus = Pause\n"
           "[DownNodeRecord]\nDownName = D3\nDownNodeIP = 10.9.9.9\n"
           "[DownNodeRecord]\nDownName = D4\n"
           "[SendQueue]\n" + queues +
           "[RecvQueue]\n"
           "[RecvQueueRecord]\nQueRcvName = RQ\nQueRecordNum = 5\nQueSpaceSize = 10\nQueSaveMode = Buff\n";
}

void StartLines() {
    // A full trace, for the failures' reports.
    SetDbgMode(0x3000fff);
    SetDbgLevel(4);
    InitSipHooks();
    // Installed before the first DoTimer, so that even this tick counts from g_now.
    SetKernelClock([](std::int32_t* now) {
        *now = g_now;
        return true;
    });
    init_prim_sock();
    DoTimer();
}

void Pump() {
    if (DoSelectSock() > 0) Handle_Conn_Req();
    Handle_Conn_Up();
    TrySending();
    Handle_uData();
}

void StartWithUpPeer(FakePeer& up) {
    StartLines();
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(AllocSndMem(), 0);
    ASSERT_TRUE(UpLineRegistered(up));
}

void Advance(int seconds) {
    // One jump and one tick: Advance(30) runs DoTimer once, not thirty times.
    g_now += seconds;
    DoTimer();
}

bool UpLineRegistered(FakePeer& up) {
    if (!up.AcceptFrom(Pump)) return false;
    const Bytes reg = up.ReadPacket(Pump);
    if (reg.empty() || reg[0] != UD_REG) return false;
    up.Send(Sealed(Head(UD_ACCEPT, 0, 228, "N0", "UP")));
    // Bounded, so that a line which never connects gives false instead of a hang.
    for (int k = 0; k < 2000 && SipRow(kUpLine)->stats != SIP_CONNECTED; ++k) Pump();
    return SipRow(kUpLine)->stats == SIP_CONNECTED;
}

int DnSlotIn(std::uint8_t stats) {
    // Slots 2 to 9. A row in the wanted state but without a socket does not count.
    for (int i = kFirstDnLine; i < kFirstDnLine + kDnSlots; ++i)
        if (SipRow(i)->stats == stats && SipRow(i)->sockid != 0) return i;
    return -1;
}

int DnSlotsIn(std::uint8_t stats) {
    int n = 0;
    for (int i = kFirstDnLine; i < kFirstDnLine + kDnSlots; ++i)
        n += SipRow(i)->stats == stats && SipRow(i)->sockid != 0 ? 1 : 0;
    return n;
}

}  // namespace linktest
