/*
 * Tells from shared memory whether the line toward a send queue's destination has the API security
 * bit set. The queue name is matched against the configured send queues to get a node name, which
 * is then matched against the peer names of the line records. A failed queue lookup is logged, a
 * failed line lookup just gives 0.
 */
#include "node/prgtbl_apisec.h"

#include <cstdint>
#include <cstring>

#include "node/log.h"
#include "node/segments.h"
#include "public/text.h"

namespace {

constexpr int kNameMatchLen = 40;
constexpr int32_t kSaveDisk = 1;
constexpr int kApiSecBit = 4;

// The two fields of the kernel's line record (SIP, kSipSize bytes) read here.
constexpr size_t kSipSecExitDefine = 28;  // int32
constexpr size_t kSipPeerName = 52;       // char[21]
constexpr size_t kPeerNameSize = 21;

}  // namespace

const char* GetSndQDestNode(const char* queName) {
    const MsgShmView& msg = View().Msg;
    // With a table missing, n is 0 and the name ends up reported as unknown.
    const int n = msg.Head && msg.SendQueue && msg.SndQ ? msg.Head->SndQueNum : 0;
    for (int i = 0; queName != nullptr && i < n; ++i) {
        const SendQueueRecord& q = msg.SendQueue[i];
        if (DbgHere())
            WriteDbgLog(4, kDbgSndQMatch, "i=%d,SndQName=%s,QueName=%s", i, q.QueSndName, queName);
        // Slots not in use are skipped before matching. The first match decides: a wrong save mode
        // ends the search, even if a later queue would match too.
        if (msg.SndQ[i].InUse != 1 || StrMatch(q.QueSndName, queName, kNameMatchLen) != 0) continue;
        if (q.QueSaveMode != kSaveDisk) {
            ErrHere(1);
            WriteSysLog("que[%s] SaveMode is unmatched with receive peer", queName);
            return nullptr;
        }
        return q.QueDestNode;
    }
    ErrHere(1);
    WriteSysLog("que name[%s] is unknown", queName ? queName : "");
    return nullptr;
}

int GetLineApiSec(const char* nodeName) {
    const KrnlShmView& krnl = View().Krnl;
    if (nodeName == nullptr || krnl.Head == nullptr || krnl.SIP == nullptr) return 0;
    for (int i = 0; i < krnl.Head->LineNum; ++i) {
        const std::byte* line = krnl.SIP + static_cast<size_t>(i) * kSipSize;
        // The bound is the field's size, so a name filling all 21 bytes without a NUL is not read
        // past its end.
        if (std::strncmp(reinterpret_cast<const char*>(line + kSipPeerName), nodeName, kPeerNameSize) != 0)
            continue;
        int32_t define = 0;
        // Copied out because the record is raw bytes, with no int32_t object to point at.
        std::memcpy(&define, line + kSipSecExitDefine, sizeof define);
        // The result is 4 or 0, not 1: a define of 6 gives 4, one of 3 gives 0.
        return define & kApiSecBit;
    }
    return 0;
}

int CheckSndQApiSec(const char* queName) {
    const char* node = GetSndQDestNode(queName);
    return node ? GetLineApiSec(node) : 0;
}
