/*
 * Opens the node's kernel segment read-only, copies four settings into the caller's NodeValues and
 * closes it again, so nothing returned points into shared memory.
 */
#include "clibroker/node_values.h"

#include <cstring>

#include "node/env.h"
#include "node/ipcwrap.h"
#include "node/layout.h"
#include "public/ipc.h"

namespace clibroker {

int ReadNodeValues(NodeValues* out) {
    void* segment = Zor_ShmOpen(Env().IpcKeyPath.c_str(), kKrnlShmId, kShmReadOnly);
    if (segment == nullptr) return -1;
    KrnlShmLayout layout;
    const auto* head = static_cast<const KrnlShmHead*>(segment);
    int result = -2;
    // The layout computed from the head must match the recorded total, or the control area's
    // offset would mean nothing.
    if (LayOutKrnlShm(*head, &layout) && static_cast<std::int64_t>(layout.Total) == head->TotalLen) {
        const auto* ctrl = reinterpret_cast<const KrnlCtrl*>(static_cast<const char*>(segment) + layout[KrnlTable::Ctrl]);
        out->listenPort = ctrl->Sys.ListenPort;
        out->logSize = ctrl->Sys.LogSize;
        out->timeV = ctrl->Sys.TimeV;
        // strnlen bounds the copy when the name fills its field without a terminator.
        out->localNodeName.assign(ctrl->Sys.LocalNodeName, strnlen(ctrl->Sys.LocalNodeName, sizeof ctrl->Sys.LocalNodeName));
        result = 0;
    }
    Zor_ShmClose(segment);
    return result;
}

}  // namespace clibroker
