// zorpsbroker: the publish/subscribe broker of a node, started by zord.
#include "psbroker/broker_loop.h"

int main() { return BrokerMain(); }
