/* Compiled as C: the edge cases in the language of the SDK's users. */
#include "api_edges.h"

#include <string.h>

/* Runs client calls with a required pointer or queue name left out and gathers what each returned.
   Selection builds a fresh record for a case, the EDGE macro makes the call, and Record stores its
   text, result and error in the caller's array. Nothing is judged here: the C++ test that calls
   RunApiEdgeCases compares the results. */
static ZORMSG_INFO Selection(const char* queue) {
    ZORMSG_INFO info;
    memset(&info, 0, sizeof info);
    strncpy(info.QueName, queue, sizeof info.QueName - 1);
    info.PriorNo = 4;
    info.Expiry = -1;
    return info;
}

/* Past max nothing is stored but n still counts, so a caller can tell from a count above max that
   results were dropped. */
static void Record(ZOR_ID* id, ApiEdgeResult* out, int max, int* n, const char* call, int result) {
    if (*n < max) {
        out[*n].call = call;
        out[*n].result = result;
        out[*n].error = id->zorerrno;
    }
    ++*n;
}

int RunApiEdgeCases(ZOR_ID* id, const char* queue, ApiEdgeResult* out, int max) {
    int n = 0;
    char* content = NULL;
    ZORMSG_INFO info;
    ZOREVENT_INFO event;
    ZORPS_INFO ps;
    memset(&event, 0, sizeof event);
    memset(&ps, 0, sizeof ps);
    strcpy(ps.TopicName, "news/sport");

/* The error is zeroed first, so a value from the case before cannot pass for this one's. Record
   reads zorerrno in its body, after its argument, the call, has been evaluated. */
#define EDGE(call) (id->zorerrno = 0, Record(id, out, max, &n, #call, (call)))
    info = Selection(queue);
    EDGE(zor_getmsg_vb(id, &info, NULL, 0));
    info = Selection(queue);
    EDGE(zor_getmsg(id, &info, NULL, 0));
    EDGE(zor_getmsg(id, NULL, &content, 0));
    info = Selection(queue);
    EDGE(zor_getsubmsg_vb(id, &info, &ps, NULL, 0));
    info = Selection(queue);
    EDGE(zor_getsubmsg(id, &info, &ps, NULL, 0));
    info = Selection(queue);
    EDGE(zor_getevent_vb(id, queue, &info, &event, NULL, 0));
    EDGE(zor_getevent(id, queue, NULL, &event, &content, 0));
    info = Selection(queue);
    EDGE(zor_getevent(id, queue, &info, NULL, &content, 0));
    info = Selection(queue);
    EDGE(zor_getevent(id, queue, &info, &event, NULL, 0));
    info = Selection(queue);
    info.MsgLen = 10;
    EDGE(zor_putmsg(id, &info, NULL, 120));
    EDGE(zor_putmsg(id, NULL, NULL, 120));
    info = Selection("");
    info.MsgLen = 10;
    EDGE(zor_pub(id, &info, &ps, NULL));
#undef EDGE
    return n;
}
