/*
 * Gives the send, system-packet and routed-packet slots their packet buffers and finds a buffer
 * again by its handle. AllocSndMem walks the send queues and the default queues and stores in each
 * row's PktBuf a handle into one table of this process; SndPktBuf turns the handle back into
 * bytes. AllocSndMem must therefore run before any packet is built. Both it and FreeSndMem empty
 * the table, which ends every span handed out earlier.
 */
#include "kernel/link/snd_mem.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/snd_slot.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"
#include "kernel/records/syspkt_records.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Handle h is row h - 1; 0 means none.
std::vector<std::vector<std::uint8_t>>& Buffers() {
    static std::vector<std::vector<std::uint8_t>> buffers;
    return buffers;
}

// A new zeroed buffer of size bytes: its handle, or 0 when memory ran out.
std::int32_t NewBuffer(std::size_t size) {
    try {
        // A growing outer table moves the inner vectors but not their bytes, so spans already
        // handed out stay valid.
        Buffers().emplace_back(size, std::uint8_t{0});
    } catch (const std::exception&) {   // out of memory, or an absurd size
        return 0;
    }
    return static_cast<std::int32_t>(Buffers().size());
}

template <class Row>
bool GiveBuffers(std::byte* table, std::int32_t first, std::int32_t count, std::int32_t total, std::size_t size) {
    if (count <= 0) return true;
    // Written as a subtraction so that first + count cannot overflow: with first 6 and total 10, a
    // count of 4 fits and 5 is refused.
    if (table == nullptr || first < 0 || count > total - first) return false;
    auto* rows = reinterpret_cast<Row*>(table) + first;
    for (std::int32_t i = 0; i < count; ++i)
        if ((rows[i].PktBuf = NewBuffer(size)) == 0) return false;
    return true;
}

int AllocMemForSndWin(const MsgShmView& m, int win) {
    const SND_WIN& w = reinterpret_cast<const SND_WIN*>(m.SndWin)[win];
    const SendQueueRecord& q = m.SendQueue[win];
    if (q.QueSndBlkSize < 1) return 0;   // the start-up refuses such a queue next
    const std::size_t size = static_cast<std::size_t>(q.QueSndBlkSize) * 1024 + kSndBlkBufExtra;
    // A slot may carry a file message's larger blocks.
    const std::size_t slotSize = static_cast<std::size_t>(std::max(q.QueSndBlkSize, kFileBlkSizeKb)) * 1024 +
                                 kSndBlkBufExtra;
    if (!GiveBuffers<SndMsg>(m.SndMsg, w.SndMsgPtr, q.QueSndMsgNum, m.Head->SndMsgNum, slotSize)) {
        ErrHere(kErrNoMemory);
        WriteSysLog("AllocMemForSndWin:malloc for sndmsg error,SndWinIdx = %d.", win);
        return -1;
    }
    if (!GiveBuffers<SndSys>(m.SndSys, w.SndSysPtr, q.QueSysQNum, m.Head->SndSysNum, size)) {
        ErrHere(kErrNoMemory);
        WriteSysLog("AllocMemForSndWin:malloc for sndsys error,SndWinIdx = %d.", win);
        return -1;
    }
    return 0;
}

int AllocMemForDefaultQue(const MsgShmView& m, int d) {
    const DefaultQue& q = reinterpret_cast<const DefaultQue*>(m.DefaultQue)[d];
    if (!GiveBuffers<SndSys>(m.SndSys, q.SndSysPtr, q.SndSysMax, m.Head->SndSysNum, kDefaultQueBufSize)) {
        ErrHere(kErrNoMemory);
        WriteSysLog("AllocMemForDefaultQue: malloc for sndsys error, DefaultQueIdx = %d.", d);
        return -1;
    }
    if (!GiveBuffers<SndRouted>(m.SndRouted, q.SndRoutedPtr, q.SndRouteMax, m.Head->SndRoutedNum,
                                kDefaultQueBufSize)) {
        ErrHere(kErrNoMemory);
        WriteSysLog("AllocMemForDefaultQue: malloc for sndrouted error, DefaultQueIdx = %d.", d);
        return -1;
    }
    return 0;
}

}  // namespace

std::span<std::uint8_t> SndPktBuf(std::int32_t handle) {
    auto& buffers = Buffers();
    if (handle < 1 || static_cast<std::size_t>(handle) > buffers.size()) return {};
    return buffers[static_cast<std::size_t>(handle) - 1];
}

// Starts from an empty table, so a second call does not pile up buffers. On -1 the buffers made so
// far stay until the next call or FreeSndMem.
int AllocSndMem() {
    FreeSndMem();
    const MsgShmView& m = View().Msg;
    const KrnlShmView& k = View().Krnl;
    if (m.Head == nullptr || m.SndWin == nullptr || m.SendQueue == nullptr || k.Head == nullptr) return -1;
    for (int win = 0; win < m.Head->SndQueNum; ++win)
        if (AllocMemForSndWin(m, win) != 0) return -1;
    // Default queues count from 1, so the table holds one fewer than DefaultQueNum: 2 up and 3
    // down nodes with DefaultQueNum 5 give min(5, 4) = 4 queues, numbers 1 to 4.
    const int defaultQues = std::min(k.Head->UpNodeNum + k.Head->DownNodeNum, k.Head->DefaultQueNum - 1);
    if (defaultQues > 0 && m.DefaultQue == nullptr) return -1;
    for (int d = 1; d <= defaultQues; ++d)
        if (AllocMemForDefaultQue(m, d) != 0) return -1;
    return 0;
}

void FreeSndMem() {
    Buffers().clear();
    // clear() alone would keep the outer table's capacity.
    Buffers().shrink_to_fit();
}
