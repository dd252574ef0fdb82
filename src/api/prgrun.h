// The instance counters of a program's PrgRunTbl row, kept as logins come
// and go and as they wait in gets. Each is a no-op at its bound; maximum is
// the program's ProgramMaxNum. The caller holds SEM member 0.
#pragma once

#include "node/prgtbl.h"

void PrgRunFreeDec(PrgRunRow& row);                // FNum - 1, FMin follows it down
void PrgRunFreeInc(PrgRunRow& row, int maximum);   // FNum + 1 up to the maximum
void PrgRunReadyDec(PrgRunRow& row);               // RNum - 1
void PrgRunReadyInc(PrgRunRow& row, int maximum);  // RNum + 1 while RNum < maximum - WNum
void PrgRunWorkDec(PrgRunRow& row);                // WNum - 1
void PrgRunWorkInc(PrgRunRow& row, int maximum);   // WNum + 1 while WNum < maximum - RNum
