// What the broker does with one request, on the shared topic tree: the
// levels of a topic string matched against the nodes of the tree from the
// top list down. Each returns 0, or a negative value after logging.
#pragma once

#include "node/api_records.h"
#include "psbroker/topic_tree.h"

// Subscribes the subscription queue info.QueName (named by info.MsgId) to
// every leaf the topic's levels match ('*' and '?' wildcards); *created
// counts the records made. -1 unknown queue or no free record, -2 zor_sub
// cannot be written, -4 the tree is empty. mayRepeat: the request may have
// been served in part by a broker that was killed; a leaf already holding
// its subscription keeps it and counts as made.
int SubRequest(const TopicTree& tree, const char* topic, const ZORPS_INFO& ps, const ZORMSG_INFO& info,
               int* created, bool mayRepeat = false);
// Frees, on every leaf the levels match, the subscription named by
// info.CorrMsgId, with its pending messages. -4 the tree is empty; 0
// otherwise, also when nothing matched.
int DelSubRequest(const TopicTree& tree, const char* topic, const ZORMSG_INFO& info);
// Copies the publication into the queue of every subscription on the topic
// named exactly (no wildcards), each copy with CorrMsgId = the
// subscription's id. data is the publication's ZORPS_INFO followed by its
// content, which a copy carries as they are (the subscriber's get returns
// both); MsgLen counts the content. -1 when the topic names no node.
// mayRepeat: the publication may have been served in part by a broker that
// was killed; a queue already holding its copy for a subscription gets no
// second one.
int PubRequest(const TopicTree& tree, const char* topic, ZORMSG_INFO& info, const char* data, int length,
               bool mayRepeat = false);
// Ends the copies of the publication info.CorrMsgId still waiting in the
// queues of the topic's subscriptions. -1 when the topic names no node.
int DelPubRequest(const TopicTree& tree, const char* topic, const ZORMSG_INFO& info);
