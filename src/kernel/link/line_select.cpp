// The select step: one poll over every line socket that has something to
// wait for, inside the kernel's wait that also wakes on requests.
#include <poll.h>

#include <algorithm>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/line_input.h"
#include "kernel/link/lines.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "node/log.h"

namespace {

constexpr int kMaxSetSockets = 2048;

struct Watched {
    int sipIdx;
    bool read;
    bool write;
};

std::vector<Watched> g_watched;
std::vector<pollfd> g_polls;
// Per line: what the last select found.
std::vector<short> g_ready;

void BuildSelectSets() {
    g_watched.clear();
    g_polls.clear();
    int reads = 0, writes = 0;
    const auto add = [&](int sipIdx, bool read, bool write) {
        read = read && reads < kMaxSetSockets;
        write = write && writes < kMaxSetSockets;
        reads += read ? 1 : 0;
        writes += write ? 1 : 0;
        if (!read && !write) return;
        const SIP* sip = SipRow(sipIdx);
        const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
        g_watched.push_back({sipIdx, read, write});
        g_polls.push_back({static_cast<int>(sip->sockid), events, 0});
    };
    for (int i = 0; i < LineCount(); ++i) {
        const SIP* sip = SipRow(i);
        if (sip->sockid == 0) continue;
        if (i == 0) {
            add(0, sip->stats == SIP_CONNECTED && !LineListenPaused(), false);
        } else if (IsLineOpen(*sip)) {
            add(i, true, sip->WriteDetectFlag != 0);
        } else if (IsUpLine(i) && sip->stats == SIP_CONNECTING) {
            add(i, false, true);
        }
    }
}

}  // namespace

bool IsSockReadable(int sipIdx) {
    return sipIdx >= 0 && static_cast<std::size_t>(sipIdx) < g_ready.size() && (g_ready[sipIdx] & POLLIN) != 0;
}

bool IsSockWritable(int sipIdx) {
    return sipIdx >= 0 && static_cast<std::size_t>(sipIdx) < g_ready.size() && (g_ready[sipIdx] & POLLOUT) != 0;
}

int DoSelectSock() {
    // Blocks that waited for the rest of their message as long as they may
    // are written and answered, and the pass goes on without a sleep.
    const auto due = HeldBlocksDueIn();
    const bool settled = due && due->count() == 0 && SettleHeldBlocks();
    // Packets held back in the pass go out before it sleeps.
    TrySending();
    const bool busy = KrnlBusyFlag() != 0 || settled;
    KrnlBusyFlag() = 0;
    g_ready.assign(static_cast<std::size_t>(LineCount()), 0);
    BuildSelectSets();
    // Packets already read off a line are served at once, not after a wait
    // for its socket, which may have nothing more to say.
    int waiting = 0;
    for (int i = 1; i < LineCount(); ++i) waiting += IsLineOpen(*SipRow(i)) && LineInputWaiting(i) ? 1 : 0;
    // Blocks waiting for the rest of their message are not kept waiting
    // past their time by a look at the sockets, nor over a sleep.
    auto spin = LineSpinBudget();
    if (due && !settled) spin = std::min(spin, *due);
    const int ready = WaitForWork(g_polls, busy || waiting > 0 ? 0 : LoopWaitMs(), spin, SettleHeldBlocks);
    if (ready < 0) {
        ErrHere(-1);
        WriteSysLog("SelectSock: select error");
        CloseAllSocket();
        return -1;
    }
    bool bad = false;
    for (std::size_t k = 0; k < g_polls.size(); ++k) {
        const short revents = g_polls[k].revents;
        if ((revents & POLLNVAL) != 0) bad = true;
        // A hang-up or an error shows as ready, so that the read or the
        // connect check finds out what happened.
        const bool fault = (revents & (POLLERR | POLLHUP)) != 0;
        short found = 0;
        if (g_watched[k].read && (fault || (revents & POLLIN) != 0)) found |= POLLIN;
        if (g_watched[k].write && (fault || (revents & POLLOUT) != 0)) found |= POLLOUT;
        g_ready[static_cast<std::size_t>(g_watched[k].sipIdx)] = found;
    }
    if (bad) {
        ErrHere(-1);
        WriteSysLog("SelectSock: select error");
        CheckBadSocket();
        return 0;
    }
    return ready + waiting;
}
