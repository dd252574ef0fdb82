// Message ids. Each registration row of AllPrgRgs keeps the time base and the
// counter of the ids made for its slot; the ids outlive logins.
#pragma once

#include <cstdint>

#include "node/api_records.h"
#include "node/prgtbl.h"

// Maker variants: the local client API, the client broker's session API.
inline constexpr int kMsgIdLocal = 0;
inline constexpr int kMsgIdSession = 1;

// The next id of a slot from its row, at the time given: the counter runs
// 1..65535 within one time base; a fresh row (counter -1) or a counter that
// has run out renews the base with nowSec and nowMilli. No id gets the third
// field `reserved` (-1: none): a base that would give it takes the next
// millisecond.
void MakeMsgIdAt(ZORMSG_ID* id, PrgRgsRow& row, int slot, int variant, int64_t nowSec,
                 int nowMilli, int reserved = -1);

// The third field that the supervision agent reads as its own mark on
// answers of the broker: ProcessNum + ZcliProcNum + 2. No maker gives it.
int ReservedMsgIdThird(int processNum, int zcliProcNum);

// The same for a slot of the process's AllPrgRgs, at the current time; 0, or
// -1 for a slot outside the table.
int MakeMsgId(ZORMSG_ID* id, int slot, int variant);
