// Which line a send window uses: the destination's own line, or the line of
// the next hop that a route names. Routes to one destination are used in
// turn: each new choice moves on to the next usable matching route.
#include <cstring>

#include "kernel/link/lines.h"
#include "kernel/link/snd_turn.h"
#include "node/segments.h"
#include "public/text.h"

namespace {

constexpr int kRouteNameMatch = 21;

bool Usable(int sipIdx) {
    const SIP* sip = sipIdx >= 1 ? SipRow(sipIdx) : nullptr;
    return sip != nullptr && (sip->stats == SIP_CONNECTED || sip->stats == SIP_SPECIAL_TEST);
}

int RouteCount() {
    const KrnlShmView& k = View().Krnl;
    return k.Head == nullptr || k.ROUTETBL == nullptr ? 0 : k.Head->RouteNum;
}

const char* DestOf(int winIdx) { return View().Msg.SendQueue[winIdx].QueDestNode; }

// Whether the destination's node record lets the window take a route.
bool RoutingAllowed(const SND_WIN& win) {
    const KrnlShmView& k = View().Krnl;
    if (k.Head == nullptr || win.AdjNodeIdx < 0) return false;
    if (win.DestType == kDestUpNode)
        return k.UpNode != nullptr && win.AdjNodeIdx < k.Head->UpNodeNum && k.UpNode[win.AdjNodeIdx].RouteFlag != 0;
    if (win.DestType == kDestDnNode)
        return k.DownNode != nullptr && win.AdjNodeIdx < k.Head->DownNodeNum &&
               k.DownNode[win.AdjNodeIdx].RouteFlag != 0;
    return false;
}

}  // namespace

int GetUpNodeLine(const char* name) {
    const KrnlShmView& k = View().Krnl;
    if (k.Head == nullptr || k.UpNode == nullptr) return -1;
    // Up node u has line u + 1, whatever the state of that line; callers test it with Usable.
    for (int u = 0; u < k.Head->UpNodeNum; ++u)
        if (std::strncmp(k.UpNode[u].UpName, name, sizeof k.UpNode[u].UpName) == 0) return u + 1;
    return -1;
}

int GetDnNodeLine(const char* name) {
    const KrnlShmView& k = View().Krnl;
    if (k.Head == nullptr || k.DownNode == nullptr) return -1;
    for (int d = 0; d < k.Head->DownNodeNum; ++d) {
        if (std::strncmp(k.DownNode[d].DownName, name, sizeof k.DownNode[d].DownName) != 0) continue;
        // A down node has no fixed line: its ANP row, which follows those of the up nodes, holds
        // the current one. With 3 up nodes, down node 0 is row 4.
        const ANP* anp = AnpRow(k.Head->UpNodeNum + 1 + d);
        return anp != nullptr && anp->index >= 1 ? anp->index : kNoLink;
    }
    return -1;
}

int GetLineByNodeName(const char* name) {
    int line = GetUpNodeLine(name);
    // The down nodes are searched only when no up node has the name. An up node whose line is
    // unusable therefore gives kNoLink, even if a down node shares its name.
    if (line < 0) line = GetDnNodeLine(name);
    return Usable(line) ? line : kNoLink;
}

int GetRouteByDest(const char* dest, int start, int stop) {
    const int n = RouteCount();
    const RouteRecord* routes = View().Krnl.ROUTETBL;
    for (int k = 1; k <= n; ++k) {
        // The search begins after start and wraps: with 4 routes and start 2 it tries 3, 0, 1, 2.
        // A negative start begins at route 0. The stop route is itself tried before the search
        // ends.
        const int r = start < 0 ? k - 1 : (start + k) % n;
        if (StrMatch(routes[r].DestName, dest, kRouteNameMatch) == 0) return r;
        if (r == stop) break;
    }
    return kNoLink;
}

int GetRoutedLine(SND_WIN& win, int winIdx) {
    const int n = RouteCount();
    if (n <= 0) return kNoLink;
    // The remembered route is tried last, so another usable one is preferred but the old one
    // remains possible. An index beyond the current table counts as none, and the search then runs
    // from 0 to n - 1.
    const int first = win.NowRouteIdx >= 0 && win.NowRouteIdx < n ? win.NowRouteIdx : kNoLink;
    const int last = first < 0 ? n - 1 : first;
    const char* dest = DestOf(winIdx);
    for (int r = GetRouteByDest(dest, first, last); r >= 0; r = GetRouteByDest(dest, r, last)) {
        // One byte longer than the field and zeroed, so that a name filling the whole field is
        // still terminated.
        char hop[sizeof RouteRecord::RouteNodeName + 1] = {};
        std::memcpy(hop, View().Krnl.ROUTETBL[r].RouteNodeName, sizeof RouteRecord::RouteNodeName);
        if (const int line = GetLineByNodeName(hop); line >= 0) {
            // The window changes only on success. After a failure SipIndex keeps its old line, and
            // the caller decides whether to clear it.
            win.NowRouteIdx = r;
            win.SipIndex = line;
            return line;
        }
        // Without this stop, a last route with an unusable hop would start the ring again and the
        // loop would not end.
        if (r == last) break;
    }
    return kNoLink;
}

int GetDirectLine(SND_WIN& win, int winIdx) {
    int line = kNoLink;
    switch (win.DestType) {
    case kDestUpNode:
        line = win.AdjNodeIdx + 1;
        break;
    case kDestDnNode: {
        const KrnlShmView& k = View().Krnl;
        const ANP* anp = k.Head != nullptr && win.AdjNodeIdx >= 0 ? AnpRow(k.Head->UpNodeNum + 1 + win.AdjNodeIdx)
                                                                  : nullptr;
        if (anp != nullptr && anp->index >= 1) line = anp->index;
        break;
    }
    case kDestRoute:
        return GetRoutedLine(win, winIdx);
    default:
        return -1;
    }
    if (!Usable(line)) return kNoLink;
    win.SipIndex = line;
    return line;
}

// Returns nonzero when the line differs from the one at entry, or when there is none; a window
// without a line thus returns nonzero on every call.
int SndWinCheckLine(SND_WIN& win, int winIdx) {
    const int before = win.SipIndex;
    // A line that is no longer registered or under test is lost.
    const bool hasLine = Usable(win.SipIndex);
    if (!hasLine) win.SipIndex = kNoLink;

    if (win.DestType != kDestUpNode && win.DestType != kDestDnNode) {
        win.DirectFlag = 0;
        if (!hasLine || win.NeedAnotherLine != 0) {
            win.NeedAnotherLine = 0;
            // The current route is among those tried, so the line is given up only when no
            // matching route has a usable one.
            if (GetRoutedLine(win, winIdx) < 0) win.SipIndex = kNoLink;
        }
        return win.SipIndex != before || win.SipIndex < 0;
    }

    const bool routing = RoutingAllowed(win);
    bool choose = !hasLine;
    // The wish for another line is used up here, whether or not it can be met. A direct window
    // tries a route and keeps its direct line if none works; a routed one chooses afresh below,
    // where the direct line comes first. Without leave to route, the present line stays.
    if (hasLine && win.NeedAnotherLine != 0) {
        win.NeedAnotherLine = 0;
        if (routing) {
            if (win.DirectFlag == 1) {
                if (GetRoutedLine(win, winIdx) >= 0) win.DirectFlag = 0;
            } else {
                choose = true;
            }
        }
    }
    if (choose) {
        win.NeedAnotherLine = 0;
        if (GetDirectLine(win, winIdx) >= 0) {
            win.DirectFlag = 1;
        } else if (routing && GetRoutedLine(win, winIdx) >= 0) {
            win.DirectFlag = 0;
        } else {
            win.SipIndex = kNoLink;
        }
    }
    return win.SipIndex != before || win.SipIndex < 0;
}
