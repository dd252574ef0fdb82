// The login's subscription (one per login), kept in the block its topic
// handle names from the first zor_sub until the logout.
#pragma once

#include <cstdint>

#include "api/zorapi.h"

struct ZorSubInfo {
    char QueName[41];       // the subscription queue
    int32_t persistFlag;    // kept by the broker across its restarts
    ZORMSG_ID MsgId;        // of the subscribe request
    char TopicName[257];
    int32_t subscribed;     // 1 after a subscribe, 0 after an unsubscribe
};

// The logout's step: an active subscription that is not persistent is
// cancelled; the record is freed in any case. 0, or the failed
// unsubscribe's -1 (the error set).
int EndSubscription(ZOR_ID* id);
