// Packets for other nodes come from the peers: their destination, type,
// length and body are the peer's. Whatever a sequence of them holds, routed
// and interleaved with scheduling passes, ageing and lost lines: every
// routed or system slot stays on exactly one of its queue's two lists, a
// queued part never holds more than its buffer, and nothing is read or
// written outside the packet given.
//
// The input is a sequence of records: action, line, destination selector,
// udtype selector, Pkt, a length byte, then that many body bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_node_env.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_wire.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/route.h"
#include "kernel/link/sys_queue.h"
#include "kernel/records/syspkt_records.h"
#include "node/config_records.h"
#include "node/segments.h"

namespace {

constexpr int kUpNodes = 3;
// One more than the up nodes, because lines count from 1; entry 0 of each per-line table exists
// but is never connected.
constexpr int kLines = kUpNodes + 1;
constexpr int kSysSlots = 2;
constexpr int kRoutedSlots = 3;
// Names for destination and source: the three up nodes, N1 which has a route entry of its own
// beside the pattern, N2 which only the pattern can fit, ZZ which no entry names, the local node,
// and an empty name.
constexpr const char* kNames[] = {"A", "B", "C", "N1", "N2", "ZZ", "LOCAL", ""};

// Three up nodes A, B, C on lines 1..3, each line a socket pair whose far end
// the input drains or lets fill; routes "N*" by A, "N1" by B.
struct Tables {
    KrnlShmHead krnlHead{};
    KrnlCtrl ctrl{};
    std::vector<SIP> sips = std::vector<SIP>(kLines);
    std::vector<ANP> anps = std::vector<ANP>(kLines);
    std::vector<UpNodeRecord> ups = std::vector<UpNodeRecord>(kUpNodes);
    std::vector<RouteRecord> routes = std::vector<RouteRecord>(2);
    std::vector<LineSndState> sndStates = std::vector<LineSndState>(kLines);
    std::vector<LineRcvState> rcvStates = std::vector<LineRcvState>(kLines);
    std::vector<std::byte> sndBufs = std::vector<std::byte>(kLines * kLineBufSize);
    std::vector<std::byte> rcvBufs = std::vector<std::byte>(kLines * kLineBufSize);
    MsgShmHead msgHead{};
    std::vector<DefaultQue> queues = std::vector<DefaultQue>(kLines);
    std::vector<SndSys> sys = std::vector<SndSys>(kUpNodes * kSysSlots);
    std::vector<SndRouted> routed = std::vector<SndRouted>(kUpNodes * kRoutedSlots);
    SendQueueRecord noQueue{};
    SND_WIN noWindow{};
    LinkHead noActive{kNoLink, kNoLink, 0, 0, 0, 0, 0, 0};
    // The peer's end of each socket pair; 0 means the line has not been connected yet.
    int far[kLines] = {};

    Tables() {
        krnlHead.UpNodeNum = kUpNodes;
        krnlHead.LineNum = kLines;
        krnlHead.DefaultQueNum = kLines;
        krnlHead.RouteNum = 2;
        std::strcpy(ctrl.Sys.LocalNodeName, "LOCAL");
        std::strcpy(routes[0].DestName, "N*");
        std::strcpy(routes[0].RouteNodeName, "A");
        std::strcpy(routes[1].DestName, "N1");
        std::strcpy(routes[1].RouteNodeName, "B");
        msgHead.SndSysNum = kUpNodes * kSysSlots;
        msgHead.SndRoutedNum = kUpNodes * kRoutedSlots;
        // The global view keeps raw pointers into this object, so it has to stay in place as long
        // as kernel steps run; the entry point holds it as a static.
        KrnlShmView& k = View().Krnl;
        k.Head = &krnlHead;
        k.Ctrl = &ctrl;
        k.SIP = reinterpret_cast<std::byte*>(sips.data());
        k.ANP = reinterpret_cast<std::byte*>(anps.data());
        k.UpNode = ups.data();
        k.ROUTETBL = routes.data();
        k.LineSndState = reinterpret_cast<std::byte*>(sndStates.data());
        k.LineRcvState = reinterpret_cast<std::byte*>(rcvStates.data());
        k.LineSndBuf = sndBufs.data();
        k.LineRcvBuf = rcvBufs.data();
        MsgShmView& m = View().Msg;
        m.Head = &msgHead;
        m.DefaultQue = reinterpret_cast<std::byte*>(queues.data());
        m.SndSys = reinterpret_cast<std::byte*>(sys.data());
        m.SndRouted = reinterpret_cast<std::byte*>(routed.data());
        m.SendQueue = &noQueue;
        m.SndWin = reinterpret_cast<std::byte*>(&noWindow);
        m.ActiveSndWin = &noActive;
        // Up node d sits on line d, but ups counts from 0. For d = 2 the name is B, the record
        // ups[1], the system rows start at 2 and the routed rows at 3.
        for (int d = 1; d <= kUpNodes; ++d) {
            const char name[2] = {static_cast<char>('A' + d - 1), '\0'};
            std::strcpy(ups[d - 1].UpName, name);
            std::strcpy(anps[d].name, name);
            DefaultQue& q = queues[d];
            q.SndSysMax = kSysSlots;
            q.SndRouteMax = kRoutedSlots;
            q.SndRoutedQuotiety = 2;
            q.SndSysPtr = (d - 1) * kSysSlots;
            q.SndRoutedPtr = (d - 1) * kRoutedSlots;
        }
        // Needs the names and row offsets set above: Reset lays out each queue's rows by them, and
        // Connect copies the peer name.
        Reset();
        AllocSndMem();
    }

    // The lists afresh; NullLinkInit clears the rows, so their buffers are
    // given back.
    void Reset() {
        std::vector<std::int32_t> sysBufs, routedBufs;
        for (const SndSys& row : sys) sysBufs.push_back(row.PktBuf);
        for (const SndRouted& row : routed) routedBufs.push_back(row.PktBuf);
        for (int d = 1; d <= kUpNodes; ++d) {
            DefaultQue& q = queues[d];
            // Every slot starts on the free list and the queued list starts empty. Slot numbers in
            // both count from the queue's own first row, not from the start of the table.
            NullLinkInit(&sys[q.SndSysPtr], &q.FreeSysLinkHandle, kSysSlots, sizeof(SndSys), 0);
            LinkHeadInit(&q.SysLinkHandle, kSysSlots, sizeof(SndSys), 0);
            NullLinkInit(&routed[q.SndRoutedPtr], &q.FreeRoutedLinkHandle, kRoutedSlots, sizeof(SndRouted), 0);
            LinkHeadInit(&q.RoutedLinkHandle, kRoutedSlots, sizeof(SndRouted), 0);
            Connect(d);
        }
        // Only after the last NullLinkInit, which would clear the restored buffers again.
        for (std::size_t i = 0; i < sys.size(); ++i) sys[i].PktBuf = sysBufs[i];
        for (std::size_t i = 0; i < routed.size(); ++i) routed[i].PktBuf = routedBufs[i];
    }

    // Gives the line a fresh socket pair and a connected SIP, closing what it had before. The send
    // state starts over too, so that nothing counted for the old socket carries over to the new
    // one.
    void Connect(int line) {
        if (far[line] > 0) close(far[line]);
        if (sips[line].sockid != 0) close(static_cast<int>(sips[line].sockid));
        int fds[2];
        // Non-blocking at both ends: a send to a full line returns instead of hanging the run, and
        // Drain can stop when nothing is left.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) FuzzFail("socketpair");
        const int buf = 4096;
        // A small send buffer lets a line nobody reads fill up after little traffic.
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
        sips[line] = SIP{};
        sips[line].sockid = static_cast<std::uint32_t>(fds[0]);
        sips[line].stats = SIP_CONNECTED;
        sips[line].MaxSndBlockNum = 4;
        sips[line].AnpIdx = line;
        std::strcpy(sips[line].PeerName, anps[line].name);
        sndStates[static_cast<std::size_t>(line)] = LineSndState{0, 0, kLineBufSize, 0, 0, 0, 0};
        anps[line].index = line;
        far[line] = fds[1];
    }
    void Drain(int line) {
        char chunk[4096];
        while (read(far[line], chunk, sizeof chunk) > 0) {}
    }

    // Counts how often each slot turns up over both lists; the count must be exactly one. With
    // capacity 3, a queue 0, 2 and a free list 1 pass, while a queue 0, 2 with an empty free list
    // leaves slot 1 at zero and fails as lost.
    template <class Row>
    static void CheckLists(const Row* rows, const LinkHead& free, const LinkHead& queued, int capacity) {
        std::vector<int> seen(static_cast<std::size_t>(capacity), 0);
        int n = 0;
        for (int s = queued.Head; s >= 0; s = rows[s].Next) {
            // The range test comes first because it guards the index into seen. A second visit
            // fails at once, so a list linked into a ring cannot keep the walk going.
            if (s >= capacity || ++seen[static_cast<std::size_t>(s)] > 1 || ++n > capacity) FuzzFail("queue broken");
        }
        for (int s = free.Head; s >= 0; s = rows[s].Prev) {   // free lists link through the first word
            if (s >= capacity || ++seen[static_cast<std::size_t>(s)] > 1) FuzzFail("slot on two lists");
        }
        for (const int count : seen)
            if (count != 1) FuzzFail("slot lost");
        if (n != queued.Num) FuzzFail("queue count wrong");
    }

    void Check() const {
        for (int d = 1; d <= kUpNodes; ++d) {
            const DefaultQue& q = queues[d];
            CheckLists(&sys[q.SndSysPtr], q.FreeSysLinkHandle, q.SysLinkHandle, kSysSlots);
            CheckLists(&routed[q.SndRoutedPtr], q.FreeRoutedLinkHandle, q.RoutedLinkHandle, kRoutedSlots);
            // The links are relative to the queue, so the offset of its first row is added at each
            // step.
            for (int s = q.RoutedLinkHandle.Head; s >= 0; s = routed[q.SndRoutedPtr + s].Next) {
                const SndRouted& row = routed[q.SndRoutedPtr + s];
                if (row.DataLen < 0 || row.DataLen > kDefaultQueBufSize) FuzzFail("part over its buffer");
            }
        }
    }
};

constexpr std::uint8_t kTypes[] = {UD_BUFMSG, UD_FILEMSG, UD_EVENTMSG, UD_CHECK, UD_BEAT, UD_DISPATCH};

}  // namespace

// The tables live across inputs but are reset for each, so a failing input fails again when run
// alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    static Tables tables;
    tables.Reset();
    // Six bytes make a record's fixed part; a shorter tail is ignored. Only actions 0 and 1
    // consume body bytes. After the others the next record starts right behind the length byte.
    for (std::size_t at = 0; at + 6 <= size;) {
        const std::uint8_t* r = data + at;
        const std::size_t bodyLen = r[5];
        at += 6;
        const int line = 1 + r[1] % kUpNodes;
        switch (r[0] % 6) {
        case 0:
        case 1: {
            // A packet whose head claims a length of its own: the bytes given
            // are all there is, padded to a whole head.
            std::vector<std::uint8_t> pkt(std::max<std::size_t>(kMsgHeadLen, kUdHeadSize + bodyLen), 0);
            UD_HEAD head{};
            head.Type = kTypes[r[3] % std::size(kTypes)];
            head.Pkt = r[4] % 4;
            // The high bit of the destination byte turns on a false length, 0 to 10200 in steps of
            // 40, which may be shorter or longer than the packet. Without it, -1 selects the real
            // size.
            const std::int16_t claimed = r[2] & 0x80 ? static_cast<std::int16_t>(r[4] * 40) : -1;
            head.PktLen = claimed >= 0 ? claimed : static_cast<std::int16_t>(pkt.size());
            std::strcpy(head.dest, kNames[r[2] % std::size(kNames)]);
            // The destination uses the low three bits and the source the next three. 0x8B gives
            // destination N1, source B and, by its high bit, a claimed length.
            std::strcpy(head.src, kNames[(r[2] >> 3) % std::size(kNames)]);
            head.BlkTimeout = r[4];
            PutHead(pkt, head);
            // The input may end inside the body; what is missing stays zero in the packet.
            const std::size_t take = std::min(bodyLen, size - at);
            std::memcpy(pkt.data() + kUdHeadSize, data + at, std::min(take, pkt.size() - kUdHeadSize));
            at += take;
            // Action 1 also passes a name picked by the Pkt byte, which can differ from the
            // destination in the head; action 0 passes none.
            zor_onrouted(line, pkt, r[0] % 6 == 1 ? kNames[r[4] % std::size(kNames)] : nullptr);
            break;
        }
        case 2:
            zor_send();
            break;
        case 3:
            for (int d = 1; d <= kUpNodes; ++d) MoniDefaultSys(d, r[4] % 5);
            break;
        // The line is lost and stays disconnected until action 5 connects it again, so the records
        // between route packets to a line that is down.
        case 4:
            ClearLine(line);
            tables.sips[line].stats = SIP_DISCONNECTED;
            break;
        default:
            tables.Connect(line);
            tables.Drain(line);
            break;
        }
        // Checked after every record, so a broken list is caught at the step that broke it.
        tables.Check();
    }
    return 0;
}
