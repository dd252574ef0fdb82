// The transaction mark of a login's requests.
#pragma once

#include "api/zorapi.h"

// The TxFlag of the login's next request (1 inside a transaction, else 0),
// also kept as the login's transType.
int InTransactionFlag(ZOR_ID* id);

// Ends the login's transaction: it is out of it at once, whatever the
// outcome; the COMMIT or ROLLBACK request is answered on QAUX within 120 s.
// 0, or -1 with the error set (31 refused, 228 no answer, 227, 7).
int RequestTransactionEnd(ZOR_ID* id, bool commit, const char* call);
