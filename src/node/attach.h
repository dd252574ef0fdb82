// Attaching a process to its node: the buffer-queue system, the kernel, API
// and message segments, the three buffer queues and the mutex set SEM, all
// created beforehand by the start command. The result is the process view of
// node/segments.h.
#pragma once

#include "node/err_codes.h"

inline constexpr int kAttachReadWrite = 0;  // kernel-side programs, tools, brokers
inline constexpr int kAttachApi = 1;        // the client API: kernel and message segments read-only

// Attaches the process to the node of its environment. 0, or -1 with
// LastCode set (kErrEnv, kErrAttached, 3 for a bad mode, or the code of the
// step that failed), the failure logged and nothing left attached. A second
// call while attached is refused before anything is touched.
int zoinit(int mode);
// Detaches everything zoinit attached; objects are never deleted here. Always 0.
int zo_end();

// The steps of zoinit and zo_end. Each opener returns 0 or -1 (logged, with
// LastCode set); each closer is safe on what is not open.
int SysOpen();                // the runtime's IPC tables and the buffer-queue system
int SysClose();
int KrnlShmOpen(int mode);    // also sizes the event set from KrnlCtrl
int KrnlShmClose();
int ApiShmOpen();
int ApiShmClose();
int MsgShmOpen(int mode);     // also the publish/subscribe row positions
int MsgShmClose();
int KrnlQueOpen();            // QIN, QOUT, QAUX
int KrnlQueClose();
int ZORSemOpen();
int ZORSemClose();
