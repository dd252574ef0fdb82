// The broker's start: the persistent subscriptions of its previous run,
// read from zor_topic and zor_sub, hung again on the tree the start command
// built from the configuration, and both files rewritten from the result.
#pragma once

#include <cstdint>

#include "psbroker/topic_tree.h"

// 0, or -1 when the files cannot be read or written or the restored
// subscriptions do not fit; the files then stay as they were.
int ReLoadTopicTbl(int32_t now);

// Appends every old record with a TopicIdx to the subscription list of its
// old node (the image's lists are rebuilt from the records). A record whose
// TopicIdx names no node is skipped with a log line.
void LinkOldSubRecords(const TopicTree& old);

// Merges the old nodes of oldList into the current list (mode 1: by exact
// name) or drops them with their subtree (mode 0), restoring the persistent
// subscriptions that still have a leaf, a queue and time left. 0, or -1 when
// no free record is left.
inline constexpr int kResumeDrop = 0;
inline constexpr int kResumeMerge = 1;
int ResumeTopic(const TopicTree& current, LinkHead& currentList, const TopicTree& old,
                const LinkHead& oldList, int mode, int32_t now);
