// The login's subscription (one per login), kept in the block its topic
// handle names from the first zor_sub until the logout.
#pragma once

#include <cstdint>

#include "api/zorapi.h"

// The well-known queues: publications and subscriptions whose QueName is
// empty go to the defaults; every subscribe and unsubscribe request goes
// to the broker through the control queue.
inline constexpr const char* kDefaultPubQ = "ZOR_DefaultPubQ";
inline constexpr const char* kDefaultSubQ = "ZOR_DefaultSubQ";
inline constexpr const char* kSubCtrlQ = "ZOR_SubCtrlQ";

struct ZorSubInfo {
    char QueName[41];       // the subscription queue
    int32_t persistFlag;    // kept by the broker across its restarts
    ZORMSG_ID MsgId;        // of the subscribe request
    char TopicName[257];
    int32_t subscribed;     // 1 after a subscribe, 0 after an unsubscribe
};

// What the two forms of the calls (a local login's, a session's) do
// differently. The session form refuses a publication other than a buffer
// message, keeps CryptFlag 4 and CompressFlag as given, and leaves a
// subscription's MsgType alone.
struct PubSubForm {
    const char* pubCall;
    const char* delPubCall;
    const char* subCall;
    const char* delSubCall;
    // The checks before anything else: attached and logged in. 0 or -1.
    int (*checkLogin)(ZOR_ID* id, const char* call);
    int topicError;    // empty TopicName
    int expiryError;   // Expiry in [0, TimeV]
    int msgIdVariant;  // of MakeMsgId
    bool session;
};

extern const PubSubForm kLocalPubSub;
extern const PubSubForm kSessionPubSub;

// The four calls of either form: 0, or -1 with the error set.
int Publish(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* content, const PubSubForm& form);
int WithdrawPublication(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, const PubSubForm& form);
int Subscribe(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, const PubSubForm& form);
int Unsubscribe(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, const PubSubForm& form);

// The logout's step: an active subscription that is not persistent is
// cancelled through the form's unsubscribe; the record is freed in any
// case. 0, or the failed unsubscribe's -1 (the error set).
int EndSubscription(ZOR_ID* id, const PubSubForm& form = kLocalPubSub);
