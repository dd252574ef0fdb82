/* The client API's argument edges as a C application meets them: calls
 * that cannot be served, each refused before anything is sent or taken.
 * Compiles as C99 and as C++. */
#ifndef API_EDGES_H
#define API_EDGES_H

#include "api/zorapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One refused call: its name, its result and the error it left. */
typedef struct ApiEdgeResult {
    const char* call;
    int result;
    int error;
} ApiEdgeResult;

/* Runs every edge case on a logged-in login against queue (which holds
 * messages that none of them may take) and fills out; the number of cases
 * run (at most max). */
int RunApiEdgeCases(ZOR_ID* id, const char* queue, ApiEdgeResult* out, int max);

#ifdef __cplusplus
}
#endif

#endif
