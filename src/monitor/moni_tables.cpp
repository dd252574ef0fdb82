/*
 * Gives the monitor bounds-checked views of the shared program tables, empty or null while a
 * segment is not attached.
 */
#include "monitor/moni_tables.h"

#include <algorithm>

#include "node/segments.h"

std::span<PrgRgsRow> MoniRgsRows() {
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.AllPrgRgs == nullptr) return {};
    // Local rows come first: with ProcessNum 50 and ZcliProcNum 20 the span holds rows 0 to 69,
    // and the local view's indexes mean the same rows here.
    const int rows = std::max(api.Head->ProcessNum, 0) + std::max(api.Head->ZcliProcNum, 0);
    return {api.AllPrgRgs, static_cast<size_t>(rows)};
}

std::span<PrgRgsRow> MoniLocalRgsRows() {
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.AllPrgRgs == nullptr) return {};
    return {api.AllPrgRgs, static_cast<size_t>(std::max(api.Head->ProcessNum, 0))};
}

std::span<PrgRunRow> MoniRunRows() {
    const ApiShmView& api = View().Api;
    const KrnlShmView& krnl = View().Krnl;
    if (api.Head == nullptr || api.PrgRunTbl == nullptr || krnl.Head == nullptr) return {};
    // A run row without its ProgramRecord has nothing to start.
    const int rows = std::min(api.Head->PrgTypeNum, krnl.Head->PrgTypeNum);
    // A negative count becomes 0, as the cast would turn it into a huge size.
    return {api.PrgRunTbl, static_cast<size_t>(std::max(rows, 0))};
}

const ProgramRecord* MoniProgram(int runRow) {
    // An unattached segment gives an empty span, so this test covers it too.
    if (runRow < 0 || static_cast<size_t>(runRow) >= MoniRunRows().size()) return nullptr;
    return &View().Krnl.PrgMstTbl[runRow];
}
