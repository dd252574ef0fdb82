// zor_zcli_delmsg: the delete of the session form, the local delete with
// the session's attachment and row checked.
#include "api/delete_request.h"
#include "api/zcli_session.h"

extern "C" int zor_zcli_delmsg(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event) {
    if (id == nullptr) return -1;
    if (ZcliCheckConn(id, "zor_zcli_delmsg:not conn!") != 0) return -1;
    if (ZcliCheckSession(id, "zor_zcli_delmsg") != 0) return -1;
    return RequestDelete(id, info, event, "zor_zcli_delmsg");
}
