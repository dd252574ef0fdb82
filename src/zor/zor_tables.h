// The initial tables of a node's segments and the state restored from its
// files, filled by the creators of zor_creat.h right after each segment is
// created and mapped (the process view, node/segments.h, points into it).
// Each returns 0 or -1 (logged); the caller removes the segments.
#pragma once

#include "node/config_records.h"

// Kernel segment: the program table, the node records and the line and
// adjacent-node rows.
void InitKrnlPrgTbl(const System& sys);
void InitNodeTables(const System& sys);

// API segment: registration rows, program tables, free getters; and the
// route table of the kernel segment.
int InitApiTables();

// Message segment: cluster and queue records, transaction records, receive
// and send queues.
int InitMsgTables(const System& sys);
// The publish/subscribe topic tree from the configured topics.
int BuildTopicTree();
// The send counters from zor_snd_persist, which is written anew.
int InitSndPersist();
// The receive history from zor_old_msg and zor_rcv_msg, written anew.
int InitRcvMsgIdTbl();

// Line rows, send windows and default queues (both segments).
int InitLineTables();
