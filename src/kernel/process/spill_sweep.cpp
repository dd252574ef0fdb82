/*
 * Deletes leftover big-packet files by comparing a directory with the queue tables. The names that
 * occupied descriptors imply are gathered once into a set; a directory entry then goes only if it
 * spells an id of the local node, is missing from that set, is a regular file and is older than
 * the caller's limit. A directory that cannot be read leads to fewer removals, not to an error.
 */
#include "kernel/process/spill_sweep.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/filenames.h"
#include "node/log.h"
#include "node/msgdes.h"
#include "node/segments.h"

namespace {

void AddNamed(std::set<std::string>& names, const MsgDes* des, int count) {
    for (int d = 0; d < count; ++d) {
        const MsgDes& m = des[d];
        if (m.Status == kMsgFree || m.BigPktFlag != 1) continue;
        // The node name may fill its whole array without a terminator, so its length is bounded by
        // the array.
        names.insert(BigPktName(std::string(m.SrcNode, strnlen(m.SrcNode, sizeof m.SrcNode)), m.MsgId));
    }
}

// The big-packet names of every message the queues hold.
std::set<std::string> NamedByQueues() {
    std::set<std::string> names;
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr) return names;
    for (int s = 0; s < msg.Head->SndQueNum; ++s) {
        SndQueue q;
        if (GetSndQueue(s, q)) AddNamed(names, q.des, q.desCount);
    }
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
        RcvQueue q;
        if (GetRcvQueue(r, q)) AddNamed(names, q.des, q.desCount);
    }
    return names;
}

// Whether name is the big-packet name of some id of this node.
bool BigPacketOf(const std::string& name, const std::string& localNode) {
    const std::string prefix = "ZOR_" + localNode.substr(0, 20) + "_";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    int time = 0, counter = 0, millis = 0;
    if (std::sscanf(name.c_str() + prefix.size(), "%d_%d_%d", &time, &counter, &millis) != 3) return false;
    ZORMSG_ID id{};
    id.time = time;
    id.id = static_cast<std::uint16_t>(counter);
    // The cast keeps 16 bits: a counter of 65537 becomes 1, the name rebuilt below then differs,
    // and the file is left alone.
    id.rgsLoc = static_cast<std::uint16_t>(millis);
    // Only the exact name of an id: nothing else that starts alike.
    return name == BigPktName(localNode, id);
}

}  // namespace

int SweepUnstoredBigPackets(const std::string& dir, const std::string& localNode, std::time_t before) {
    namespace fs = std::filesystem;
    if (dir.empty() || localNode.empty()) return 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    const std::set<std::string> stored = NamedByQueues();
    int removed = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!BigPacketOf(name, localNode) || stored.contains(name)) continue;
        struct stat st {};
        // lstat looks at a link itself, so links are kept. With a limit of 1000, a file written at
        // 999 goes and one written at 1000 stays.
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= before) continue;
        if (!fs::remove(it->path(), ec)) continue;
        ++removed;
        LogHere('I', 0);
        WriteSysLog("ZordStarting: big-packet file [%s] of a message never stored removed", name.c_str());
    }
    return removed;
}
