// Names of the publish/subscribe side that both the kernel and the broker
// look up: the publish and subscription queues (the last receive-queue rows)
// and the levels of a topic string.
#pragma once

#include "kernel/records/topic_records.h"

// Index of the first publish queue whose configured name (as a pattern,
// over 40 characters) matches the name; -1 when none.
int GetPubQueIdx(const char* name);
// The same over the subscription queues.
int GetSubQIdx(const char* name);

// Copies the next component of a topic string (up to the next '/', at most
// 64 characters) into component and terminates it; *wildcard becomes 1 when
// the component holds '*' or '?', else 0. Returns the position after the '/'
// (after 64 characters without one: the 65th character), or null when
// nothing follows. An empty text gives an empty component and null.
const char* GetNextSubTopic(const char* text, char (&component)[kTopicLevelSize], int* wildcard);
