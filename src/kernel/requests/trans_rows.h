// The rows of the transaction table as the transaction code walks them.
#pragma once

#include "kernel/kernel_trace.h"
#include "kernel/records/trans_records.h"

// Slots that have a row in the table and a record in the file.
int TransSlotCount();
// True when the slot's row is marked open or one of its entries is in use.
bool TransRowHoldsAnything(int slot);
