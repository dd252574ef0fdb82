// The API segment's first contents (registration rows, program run rows,
// free getters) and the program and route tables of the kernel segment.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>

#include "config/keshuser_schema.h"
#include "kernel/records/getter_records.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "zor/zor_tables.h"

namespace {

constexpr char kPeriodFlag = 'P';

// Each row is first reset as a whole, which also clears leftovers in fields not named here; the -1
// marks have to come after that.
void InitRegistrationRows(std::span<PrgRgsRow> rows) {
    for (PrgRgsRow& r : rows) {
        r = PrgRgsRow{};
        r.PID = -1;
        r.ThreadId = -1;
        r.RPtr = -1;
        r.MsgIdTime = 0;
        r.MsgIdCount = -1;
        r.MsgIdMilli = -1;
        r.HeldChain = -1;
    }
}

// Fills both tables row by row and stops at the first bad count, leaving the earlier rows written.
// Neither table's length is checked here, so both need room for every program.
int InitProgramRows(std::span<const ProgramRecord> programs, ProgramRecord* master, PrgRunRow* run) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const ProgramRecord& p = programs[i];
        // The run row counts instances in 16 bits.
        if (p.ProgramMaxNum < 0 || p.ProgramMaxNum > SHRT_MAX) {
            ErrHere(3);
            WriteSysLog("InitApiTables: ProgramMaxNum %d of program %d is outside [0, %d].", p.ProgramMaxNum,
                        p.ProgramNo, SHRT_MAX);
            return -1;
        }
        master[i] = p;
        PrgRunRow& r = run[i];
        r = PrgRunRow{};
        r.Id = p.ProgramNo;
        r.Flag = p.ProgramFlag;
        // The range check above makes this cast lossless: 32767 passes, 32768 has already been
        // refused.
        r.FNum = r.FMin = static_cast<std::int16_t>(p.ProgramMaxNum);
        r.TNum = r.TMax = 0;
        // Only a 'P' program has its parameter read as a decimal number: "30" gives 30, and text
        // without leading digits gives 0. Other programs get -1.
        r.Time = p.ProgramFlag == kPeriodFlag ? static_cast<std::int32_t>(std::strtol(p.ProgramPara, nullptr, 10))
                                              : -1;
    }
    return 0;
}

void InitRoutes(std::span<const RouteRecord> routes, RouteRecord* table) {
    constexpr std::int16_t kRouteWords[2] = {0, -1};
    for (std::size_t i = 0; i < routes.size(); ++i) {
        table[i] = routes[i];
        // Must follow the row copy, which would overwrite these two 16-bit words.
        std::memcpy(table[i].Reserved42, kRouteWords, sizeof kRouteWords);
    }
}

}  // namespace

// Needs the kernel and API segments both mapped, because the program and route tables lie in the
// kernel segment, and the configuration records still loaded.
int InitApiTables() {
    ApiShmView& a = View().Api;
    // One registration row and one getter per session: 100 and 20 in the header give 120 of each.
    const int sessions = a.Head->ProcessNum + a.Head->ZcliProcNum;
    InitRegistrationRows({a.AllPrgRgs, static_cast<std::size_t>(sessions)});
    if (InitProgramRows(Programs(), View().Krnl.PrgMstTbl, a.PrgRunTbl) != 0) return -1;

    NullLinkInit(a.ZorMsgGetor, a.FreeGetor, sessions, sizeof(ZorMsgGetor), 0);
    auto* getters = reinterpret_cast<ZorMsgGetor*>(a.ZorMsgGetor);
    for (int i = 0; i < sessions; ++i) getters[i].RcvQIdx = -1;
    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "Load prgdesc OK, num=%d", a.Head->PrgTypeNum);

    InitRoutes(Routes(), View().Krnl.ROUTETBL);
    return 0;
}
