// Creating a node's objects from its configuration, and removing them.
//
// The calling process becomes their first holder: the objects live while it
// or any other process of the node holds them. Set the program id
// (kPrgStart) and run CheckEnv before. One node per process.
//
// A test or tool creates a node from the configuration directory of its
// environment with
//     SetLogPrgId(kPrgStart); CheckEnv(); zo_creat(ZorOptions{});
// and lets go of it with zo_end() (the objects stay while others hold
// them) or DeleteNodeObjects() (also clears the buffer queues).
#pragma once

#include "zor/zor_options.h"
#include "zor/zor_sizes.h"

// Loads the configuration, applies the options and creates the buffer-queue
// system, the kernel, API and message segments with their initial tables,
// the restored state files, the three buffer queues and the mutex set SEM.
// 0 ("zo_creat OK!" in the error log), or -1 with everything it created
// removed ("zo_creat failed!").
int zo_creat(const ZorOptions& options);

// The steps of zo_creat, in its order, each 0 or -1 (logged). sys is the
// configuration's System record with the options applied.
int SysCreat(const NodeShmHeads& heads);
int KrnlShmCreat(const System& sys, const NodeShmHeads& heads);
int ApiShmCreat(const NodeShmHeads& heads);
int MsgShmCreat(const System& sys, const NodeShmHeads& heads);
int KrnlQueCreat(const System& sys, const NodeShmHeads& heads);
int ZORSemCreat();

// Removers: each releases what this process holds of its object; always 0.
int KrnlShmDelete();
int ApiShmDelete();
int MsgShmDelete();
int KrnlQueDelete();  // also deletes the three queues' records and messages
int ZORSemDelete();
int SysDelete();
// All of them, in that order.
int DeleteNodeObjects();

// 0 when none of the node's objects is alive, -1 (logged) when one is: the
// node runs, or another start is creating it.
int zor_checkIPC();
