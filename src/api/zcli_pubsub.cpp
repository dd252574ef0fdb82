// Publish/subscribe of the session form: the local calls with the session
// login check (attached, rgsLoc set), session message ids, 3 for an empty
// topic or a refused Expiry, and the publication rules of PubSubForm.
#include "api/api_errors.h"
#include "api/pubsub.h"
#include "api/zcli_session.h"
#include "node/msgid.h"

const PubSubForm kSessionPubSub{"zor_zcli_pub", "zor_zcli_delpub", "zor_zcli_sub", "zor_zcli_delsub",
                                ZcliCheckLogin, kZorErrArg,        kZorErrArg,     kMsgIdSession,
                                true};

extern "C" int zor_zcli_pub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* content) {
    if (id == nullptr) return -1;
    return Publish(id, info, ps, content, kSessionPubSub);
}

extern "C" int zor_zcli_delpub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    if (id == nullptr) return -1;
    return WithdrawPublication(id, info, ps, kSessionPubSub);
}

extern "C" int zor_zcli_sub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    if (id == nullptr) return -1;
    return Subscribe(id, info, ps, kSessionPubSub);
}

extern "C" int zor_zcli_delsub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    if (id == nullptr) return -1;
    return Unsubscribe(id, info, ps, kSessionPubSub);
}
