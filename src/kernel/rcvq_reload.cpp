// Receive queues at kernel start. A Disk queue's descriptor and data files
// are (re)created empty, as for a queue that has nothing to reload; a Buff
// queue needs no files. Restoring messages that an earlier run left in the
// files is not built yet: a queue whose descriptor file still holds a
// message makes the start fail, so that new messages never overwrite it.
#include <fcntl.h>
#include <unistd.h>

#include "kernel/kernel_steps.h"
#include "kernel/rcvq_queue.h"
#include "node/log.h"
#include "node/msgdes.h"
#include "node/queuefile.h"

namespace {

// True when the descriptor file exists and holds a record worth reloading.
bool HoldsMessages(const char* path, int records) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    MsgDes des{};
    bool found = false;
    for (int i = 0; i < records && !found; ++i) {
        const off_t at = static_cast<off_t>(i) * kMsgDesSize;
        if (pread(fd, &des, sizeof des, at) != static_cast<ssize_t>(sizeof des)) break;
        found = MsgDesValid(&des);
    }
    close(fd);
    return found;
}

}  // namespace

int ReLoadRcvQue(int rcvQIdx) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return -1;
    if (!q.disk) return 0;
    const char* desPath = q.q->MsgDesFile;
    const char* dataPath = q.q->DataFile;
    if (HoldsMessages(desPath, q.desCount)) {
        ErrHere(-1);
        WriteSysLog("ReLoadRcvQue: [%s] holds messages of an earlier run, which this kernel cannot restore",
                    desPath);
        return -1;
    }
    int desFd = -1, dataFd = -1;
    if (CreatFile(desPath, &desFd, q.desCount) != 0) return -1;
    close(desFd);
    if (CreatDataFile(dataPath, &dataFd, q.unitCount) != 0) return -1;
    close(dataFd);
    return 0;
}
