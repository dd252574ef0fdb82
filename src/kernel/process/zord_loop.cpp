// The kernel's main loop and its stop path. One thread does everything:
// lines, the send scheduler, application requests and the timer. A pass
// sleeps only in the select step (zord_wait.h), which a written request,
// a line or the stop ends at once, and no longer than until the timer's
// next tick (loop_wait.cpp; or the throttle's 100 ms while the EVENT queue
// is full). The link's sends and
// acknowledgements go out in the pass that made them due; the timer only
// times out, resets and checks. Long work, such as copying a big file, runs
// off this thread.
#include <chrono>
#include <thread>

#include "kernel/kernel_steps.h"
#include "kernel/link/packet_log.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/requests/requests_putfile.h"
#include "kernel/report/report.h"
#include "kernel/requests/trans.h"
#include "kernel/process/zord.h"
#include "node/attach.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr auto kEventFullPause = std::chrono::milliseconds(100);

int32_t g_busy = 0;

}  // namespace

int32_t& KrnlBusyFlag() { return g_busy; }

int ZordLoop() {
    while (KrnlPrgStopFlag() == 0) {
        const System& sys = View().Krnl.Ctrl->Sys;
        SetDbgMode(sys.DebugMode);
        SetDbgLevel(sys.DebugLevel);

        const int n = DoSelectSock();
        if (n < 0) {
            ErrHere(-1);
            WriteSysLog("%s:DoSelectSock error.", sys.LocalNodeName);
            return 1;
        }
        if (n > 0) Handle_Conn_Req();
        Handle_Conn_Up();
        TrySending();
        // While the EVENT queue is full the node takes in nothing from its
        // lines and starts no sends; applications are still served.
        const auto linesRun = [&] { return EventQueFullCount() < 1 || sys.EventFullRunFlag == 1; };
        if (linesRun()) {
            if (sys.GateWay != 0) ClusMsgCtl_Run();
            if (n > 0) Handle_uData();
            SendWhatIsDue();
        } else {
            // Blocks gathered from a line are written and answered before
            // the lines pause.
            SettleGatheredBlocks();
            std::this_thread::sleep_for(kEventFullPause);
        }
        FinishHeldPuts();
        Handle_QOUT_msg();
        // A message just put on a send queue starts now, not after the
        // next wait.
        if (linesRun()) SendWhatIsDue();
        DoTimer();
    }
    SettleGatheredBlocks();
    return 0;
}

int ZordStop() {
    LogHere('I', 0);
    WriteSysLog("zord end ...");
    FreeSndMem();
    UnloadChannelExit();
    ClosePacketLog();
    CloseAllQueFiles();
    CloseTransStat();
    zo_end();
    SockCleanup();
    LogHere('I', 0);
    WriteSysLog("zord end OK!");
    return 0;
}
