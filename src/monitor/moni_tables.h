// The monitor's view of the tables it walks (empty while not attached).
#pragma once

#include <span>

#include "node/config_records.h"
#include "node/prgtbl.h"

// Every registration row: ProcessNum application rows, then ZcliProcNum
// client-broker session rows.
std::span<PrgRgsRow> MoniRgsRows();
// The application rows alone.
std::span<PrgRgsRow> MoniLocalRgsRows();
// The run rows, each with its ProgramRecord at the same index.
std::span<PrgRunRow> MoniRunRows();
// The ProgramRecord of a run row; null when out of range.
const ProgramRecord* MoniProgram(int runRow);
