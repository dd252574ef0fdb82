// The rows of the node's tables that the query calls read, over the
// process's attachment; null past a table's count.
#pragma once

#include "kernel/records/lines_records.h"
#include "kernel/records/topic_records.h"
#include "node/config_records.h"

const SIP* LineRow(int line);
const ANP* AdjNodeRow(int row);
int LineCount();
int AdjNodeCount();
const UpNodeRecord* UpNodeRow(int row);
const DownNodeRecord* DownNodeRow(int row);
const SendQueueRecord* SendQueueRow(int row);
const TopicNode* TopicNodeRow(int row);
