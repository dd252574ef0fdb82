// The transaction mark of a login's requests.
#pragma once

#include "api/zorapi.h"

// The TxFlag of the login's next request (1 inside a transaction, else 0),
// also kept as the login's transType.
int InTransactionFlag(ZOR_ID* id);
