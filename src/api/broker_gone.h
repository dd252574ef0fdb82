// Whether the publish/subscribe broker, which answers publications outside a
// transaction, withdrawals and subscriptions, can still answer a call that
// waits for it.
#pragma once

// True when the broker is not running: the node does not start one, its
// process is gone, or it has not registered long after the kernel started
// (the kernel starts it at its own start and never again).
bool PubSubBrokerGone();
