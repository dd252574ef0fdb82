// zo_creat: a node's objects, created from its configuration in the order
// every attacher expects them, each filled with its initial tables. Whatever
// fails, nothing of the node is left behind by this process.
#include "zor/zor_creat.h"

#include <cstring>

#include "config/config_load.h"
#include "config/config_valid.h"
#include "config/keshuser_schema.h"
#include "node/attach.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/ipcwrap.h"
#include "node/log.h"
#include "node/segments.h"
#include "zor/zor_tables.h"

namespace {

const char* Key() { return Env().IpcKeyPath.c_str(); }

void Step(const char* text) {
    if (DbgHere()) WriteDbgLog(4, kDbgAttach, "%s", text);
}

// Creates a segment, stores its header and lays its tables out in the
// process view; null (logged) on failure, with nothing left.
template <class Head>
void* CreateSegment(const char* table, char id, const Head& head, std::int32_t length, int (*map)(void*)) {
    void* address = Zor_ShmCreat(Key(), id, static_cast<std::size_t>(length));
    if (address == nullptr) {
        ErrHere(LastCode());
        WriteSysLog("Zor_ShmCreat [%s] error, [%s]-%d len=%d", table, Key(), id, length);
        return nullptr;
    }
    // The segment comes zero-filled.
    std::memcpy(address, &head, sizeof head);
    // The map function gets nothing but the address, so the header has to be in the segment before
    // this call.
    if (map(address) != 0) {
        Zor_ShmClose(address);
        ErrHere(LastCode());
        WriteSysLog("Map [%s] error, [%s]-%d len=%d", table, Key(), id, length);
        return nullptr;
    }
    return address;
}

void LogInfo(const char* format, std::int32_t length) {
    LogHere('I', 0);
    WriteSysLog(format, length);
}

}  // namespace

int SysCreat(const NodeShmHeads& heads) {
    if (T_CreateBqs(Key(), kBqsKey) != 0) {
        // Taken once, so that ErrHere and the log line report the same code.
        const int code = LastCode();
        ErrHere(code);
        WriteSysLog("SysCreat: T_CreateBqs error, [%s]-%c, Ret = %d.", Key(), kBqsKey, code);
        return -1;
    }
    if (T_InitBqs_Ins(heads.Bqs) < 0) {
        const int code = LastCode();
        ErrHere(code);
        WriteSysLog("SysCreat: T_InitBqs_Ins error, [%s], Ret = %d.", Key(), code);
        return -1;
    }
    return 0;
}

// Comes before the other segments: InitApiTables and MsgShmCreat both write into the kernel
// segment through the view that is set up here.
int KrnlShmCreat(const System& sys, const NodeShmHeads& heads) {
    const KrnlShmHead& head = heads.Krnl;
    LogInfo("Creat Kernel Shared Memory, length=%d", head.TotalLen);
    if (CreateSegment("KrnlSHM", kKrnlShmId, head, head.TotalLen, MapKrnlShm) == nullptr) return -1;
    KrnlCtrl& ctrl = *View().Krnl.Ctrl;
    // Copies six bytes, the terminating zero included.
    std::memcpy(ctrl.Good, "Good!", sizeof "Good!");
    ctrl.Sys = sys;
    // Mapping took the trace settings from the still empty record.
    SetDbgMode(sys.DebugMode);
    SetDbgLevel(sys.DebugLevel);
    InitKrnlPrgTbl(sys);
    InitNodeTables(sys);
    Step("Init [KrnlSHM] OK");
    return 0;
}

int ApiShmCreat(const NodeShmHeads& heads) {
    const ApiShmHead& head = heads.Api;
    LogInfo("Creat Api Shared Memory, length=%d", head.TotalLen);
    if (CreateSegment("ApiSHM", kApiShmId, head, head.TotalLen, MapApiShm) == nullptr) return -1;
    ApiShmView& api = View().Api;
    // Both buffer pools hold DataUnit elements and pass the same link offset; each has its own
    // free list and its own count from the header.
    NullLinkInit(api.SndBuf, api.FreeSndBuf, head.SendBufferNum, sizeof(DataUnit), kDataUnitLinkOffset);
    NullLinkInit(api.RcvBuf, api.FreeRcvBuf, head.RecvBufferNum, sizeof(DataUnit), kDataUnitLinkOffset);
    LogHere('I', 0);
    WriteSysLog("Creat system message OK!");
    return 0;
}

int MsgShmCreat(const System& sys, const NodeShmHeads& heads) {
    const MsgShmHead& head = heads.Msg;
    // Writes into the kernel segment's header, so KrnlShmCreat must have succeeded before.
    View().Krnl.Head->DefaultQueNum = heads.Krnl.DefaultQueNum;
    LogInfo("Creat MsgQue Shared Memory, length=%d", head.TotalLen);
    if (CreateSegment("MsgSHM", kMsgShmId, head, head.TotalLen, MapMsgShm) == nullptr) return -1;
    if (InitMsgTables(sys) != 0) return -1;
    if (InitSndPersist() != 0) {
        ErrHere(-1);
        WriteSysLog("MsgShmCreat: InitSndPersist error.");
        return -1;
    }
    if (InitRcvMsgIdTbl() != 0) {
        ErrHere(-1);
        WriteSysLog("MsgShmCreat: InitRcvMsgIdTbl error.");
        return -1;
    }
    Step("Init [MsgSHM] OK");
    return 0;
}

int KrnlQueCreat(const System& sys, const NodeShmHeads& heads) {
    struct Queue {
        const char* name;
        char key;
        int ProcessView::*handle;
        std::int32_t limit;
    };
    // Each row names the ProcessView member that receives its handle, so one loop can create all
    // three queues.
    const Queue queues[] = {
        {"QIN", kQinKey, &ProcessView::QIN, sys.QINNum},
        {"QOUT", kQoutKey, &ProcessView::QOUT, sys.QOUTNum},
        {"QAUX", kQauxKey, &ProcessView::QAUX, sys.QAUXNum},
    };
    Step("Create [OS_Queue] ...");
    for (const Queue& q : queues) {
        const int handle = T_QueCreat(Key(), q.key);
        if (handle < 0) {
            ErrHere(LastCode());
            WriteSysLog("T_QueCreat [%s] error, [%s]-%d", q.name, Key(), q.key);
            return -1;
        }
        // Stored at once, so that KrnlQueDelete finds it if a later queue fails: when QOUT cannot
        // be made, QIN is still removed.
        View().*q.handle = handle;
        T_QueSetLimit(handle, heads.Bqs.types, q.limit, q.limit);
    }
    return 0;
}

int ZORSemCreat() {
    const int set = Zor_SemCreat(Key(), kSemId, kSemMembers);
    if (set < 0) {
        ErrHere(LastCode());
        WriteSysLog("ZORSemCreat [SEM] error, [%s]-%d num=%d", Key(), kSemId, kSemMembers);
        return -1;
    }
    // Set only on success; a failed creation leaves the view's value as it was.
    View().SemSet = set;
    return 0;
}

int KrnlShmDelete() { return KrnlShmClose(); }
int ApiShmDelete() { return ApiShmClose(); }
int MsgShmDelete() { return MsgShmClose(); }

int KrnlQueDelete() {
    ProcessView& v = View();
    // A negative handle means there is no queue. Setting -1 after the delete lets this run again,
    // or after a partial creation, without deleting a queue twice.
    for (int* handle : {&v.QIN, &v.QOUT, &v.QAUX}) {
        if (*handle >= 0) T_QueDelete(*handle);
        *handle = -1;
    }
    return 0;
}

int ZORSemDelete() { return ZORSemClose(); }

int SysDelete() {
    // The check lets cleanup run even when creation stopped before the buffer-queue system
    // existed.
    if (T_CheckBqs() == 0) T_DeleteBqs();
    return 0;
}

// Results are ignored on purpose of a full sweep: one step that fails does not keep the next from
// running. The failure path of zo_creat calls it whatever stage was reached.
int DeleteNodeObjects() {
    KrnlShmDelete();
    ApiShmDelete();
    MsgShmDelete();
    KrnlQueDelete();
    ZORSemDelete();
    SysDelete();
    return 0;
}

// Builds the node in a fixed order: configuration, segment sizes, buffer-queue system, the three
// segments with their tables, queues, and semaphores last. Later steps use what earlier ones put
// in the process view, so they cannot be swapped freely. Any failure after loading goes through
// the fail lambda.
int zo_creat(const ZorOptions& options) {
    Step("GetConfigFile ...");
    // Returns directly, since no object has been created yet.
    if (GetConfigFile() != 0) return -1;
    bool configLoaded = true;
    // Captures the flag by reference, so a failure after the records were freed does not free them
    // again.
    auto fail = [&configLoaded] {
        if (configLoaded) FreeConfigRecords();
        DeleteNodeObjects();
        ErrHere(-1);
        WriteSysLog("zo_creat failed!");
        return -1;
    };
    System* loaded = CfgSystem();
    if (loaded == nullptr) return fail();
    ApplyZorOptions(options, loaded);
    // The options may have changed what the loaded file was checked with.
    if (RefuseInvalidConfig("zo_creat") != 0) return fail();
    // Copied after the options were applied, so the node gets the changed values. The copy also
    // outlives the loaded records, which are freed before the queues are made.
    System sys = *loaded;
    SetDbgMode(sys.DebugMode);
    SetDbgLevel(sys.DebugLevel);

    NodeShmHeads heads;
    if (BqsSetSessionCounts(sys.ProcessNum, sys.ZcliProcNum) != 0) {
        ErrHere(LastCode());
        WriteSysLog("zo_creat: event set of %d + %d sessions refused.", sys.ProcessNum, sys.ZcliProcNum);
        return fail();
    }
    // All lengths are settled before the first object is created, so a configuration that cannot
    // be sized leaves nothing to remove.
    if (BuildShmHeads(&sys, &heads) != 0) return fail();

    Step("SysCreat ...");
    if (SysCreat(heads) != 0) return fail();
    Step("KrnlShmCreat ...");
    if (KrnlShmCreat(sys, heads) != 0) return fail();
    Step("ApiShmCreat ...");
    if (ApiShmCreat(heads) != 0) return fail();
    Step("InitApiTables ...");
    // Has to follow both segment creations, because it fills tables in the kernel and the API
    // segment.
    if (InitApiTables() != 0) return fail();
    Step("MsgShmCreat ...");
    if (MsgShmCreat(sys, heads) != 0) return fail();
    Step("InitLineTables ...");
    if (InitLineTables() != 0) return fail();
    // The table steps above are the last to need the loaded records; what follows works from sys
    // and heads.
    FreeConfigRecords();
    configLoaded = false;
    if (KrnlQueCreat(sys, heads) != 0) return fail();
    Step("ZORSemCreat ...");
    if (ZORSemCreat() != 0) return fail();

    ProcessView& v = View();
    v.Api.Head->StopFlag = 0;
    v.Krnl.Ctrl->Sys.SelfPort = sys.ListenPort;
    // Changes only the shared record, not the local sys: a ClusQueNum of 0 turns GateWay off, 1 or
    // more leaves it as configured.
    if (v.Krnl.Head->ClusQueNum < 1) v.Krnl.Ctrl->Sys.GateWay = 0;
    LogHere('I', 0);
    WriteSysLog("zo_creat OK!");
    return 0;
}
