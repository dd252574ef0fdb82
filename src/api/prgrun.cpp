/*
 * Moves a row's counters one step at a time, stopping at zero and at the given maximum, which RNum
 * and WNum share.
 */
#include "api/prgrun.h"

#include <cstdint>

namespace {

// The counters are 16-bit: a configured maximum beyond that stops them there.
bool Below(int value, int bound) { return value < bound && value < INT16_MAX; }

}  // namespace

void PrgRunFreeDec(PrgRunRow& row) {
    if (row.FNum > 0) --row.FNum;
    if (row.FNum < row.FMin) row.FMin = row.FNum;
}

void PrgRunFreeInc(PrgRunRow& row, int maximum) {
    if (Below(row.FNum, maximum)) ++row.FNum;
}

void PrgRunReadyDec(PrgRunRow& row) {
    if (row.RNum > 0) --row.RNum;
}

void PrgRunReadyInc(PrgRunRow& row, int maximum) {
    // With maximum 5 and WNum 2, RNum stops at 3, keeping the sum within the maximum.
    if (Below(row.RNum, maximum - row.WNum)) ++row.RNum;
}

void PrgRunWorkDec(PrgRunRow& row) {
    if (row.WNum > 0) --row.WNum;
}

void PrgRunWorkInc(PrgRunRow& row, int maximum) {
    if (Below(row.WNum, maximum - row.RNum)) ++row.WNum;
}
