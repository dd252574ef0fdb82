// zoinit and zo_end: the attach sequence and its undo.
//
// The process's file-permission mask is left alone: the node's objects and
// files are made 0660 by their creators, and a mask of 0 would make every
// file this process writes world-writable.
#include "node/attach.h"

#include <cstddef>
#include <iterator>

#include "node/bqs.h"
#include "node/env.h"
#include "node/ipcwrap.h"
#include "node/log.h"
#include "node/segments.h"
#include "public/ipc.h"

namespace {

const char* Key() { return Env().IpcKeyPath.c_str(); }

int BadMode(int mode) {
    SetLastCode(kBqsErrBadArg);
    ErrHere(kBqsErrBadArg);
    WriteSysLog("zoinit(%d): bad mode.", mode);
    return -1;
}

void TraceOpened(const char* step, const char* call, char id) {
    if (DbgHere()) WriteDbgLog(2, kDbgAttach, "%s: %s OK, [%s]-%c.", step, call, Key(), id);
}

// Opens a segment and points the view into it; 0 or -1 (logged).
void* OpenSegment(const char* step, char id, int access, int (*map)(void*)) {
    void* address = Zor_ShmOpen(Key(), id, access);
    if (address == nullptr) {
        ErrHere(LastCode());
        WriteSysLog("%s: Zor_ShmOpen error, [%s]-%c.", step, Key(), id);
        return nullptr;
    }
    if (map(address) != 0) {
        Zor_ShmClose(address);
        SetLastCode(kErrBadSegment);
        ErrHere(kErrBadSegment);
        WriteSysLog("%s: bad segment header, [%s]-%c.", step, Key(), id);
        return nullptr;
    }
    TraceOpened(step, "Zor_ShmOpen", id);
    return address;
}

// System is packed, so LogSize is reached by its offset (it is 4-aligned in
// the segment all the same).
const volatile std::int32_t* LogSizeWord(const KrnlCtrl* ctrl) {
    if (ctrl == nullptr) return nullptr;
    return reinterpret_cast<const volatile std::int32_t*>(
        reinterpret_cast<const std::byte*>(ctrl) + offsetof(KrnlCtrl, Sys) +
        offsetof(System, LogSize));
}

int SegmentAccess(int mode) { return mode == kAttachApi ? kShmReadOnly : kShmReadWrite; }

// The publish/subscribe rows sit at the end of the receive-queue rows; a
// header whose counts do not fit there is refused.
int PubSubRows() {
    ProcessView& v = View();
    const MsgShmHead& h = *v.Msg.Head;
    if (v.Krnl.Ctrl->Sys.PubSubFlag != 1) return 0;
    const std::int64_t r = h.RcvQueNum;
    const std::int64_t before = r - h.PubQueNum - h.SubQueNum - 1;
    if (h.PubQueNum < 0 || h.SubQueNum < 0 || before < 0) return -1;
    v.PubQueRowBefore = static_cast<int>(before);
    v.SubQueRowBefore = static_cast<int>(r - h.SubQueNum - 1);
    v.SubCtrlQueRow = static_cast<int>(r - 1);
    return 0;
}

}  // namespace

int SysOpen() {
    if (Zor_IPCInit() < 0) {
        const int code = LastCode();
        ErrHere(code);
        WriteSysLog("SysOpen: Zor_IPCInit error, Ret = %d.", code);
        return -1;
    }
    if (T_OpenBqs(Key(), kBqsKey) != 0) {
        const int code = LastCode();
        ErrHere(code);
        WriteSysLog("SysOpen: T_OpenBqs error, Ret = %d.", code);
        return -1;
    }
    TraceOpened("SysOpen", "T_OpenBqs", kBqsKey);
    return 0;
}

int SysClose() {
    if (T_CheckBqs() == 0) T_CloseBqs();
    return 0;
}

int KrnlShmOpen(int mode) {
    if (OpenSegment("KrnlShmOpen", kKrnlShmId, SegmentAccess(mode), MapKrnlShm) == nullptr)
        return -1;
    const System& sys = View().Krnl.Ctrl->Sys;
    // One wake-up event per record type that a reader can have.
    if (BqsSetSessionCounts(sys.ProcessNum, sys.ZcliProcNum) != 0) {
        ErrHere(LastCode());
        WriteSysLog("KrnlShmOpen: T_Mutex_SetCount error, ProcessNum=%d ZcliProcNum=%d.",
                    sys.ProcessNum, sys.ZcliProcNum);
        KrnlShmClose();
        return -1;
    }
    // Rotation of the logs follows the node's LogSize while this is mapped.
    SetLogAttachment(-1, LogSizeWord(View().Krnl.Ctrl));
    return 0;
}

int KrnlShmClose() {
    KrnlShmView& k = View().Krnl;
    if (k.Head != nullptr) {
        SetLogAttachment(-1, nullptr);
        Zor_ShmClose(k.Head);
    }
    k = KrnlShmView{};
    return 0;
}

int ApiShmOpen() {
    return OpenSegment("ApiShmOpen", kApiShmId, kShmReadWrite, MapApiShm) != nullptr ? 0 : -1;
}

int ApiShmClose() {
    ApiShmView& a = View().Api;
    if (a.Head != nullptr) Zor_ShmClose(a.Head);
    a = ApiShmView{};
    return 0;
}

int MsgShmOpen(int mode) {
    if (OpenSegment("MsgShmOpen", kMsgShmId, SegmentAccess(mode), MapMsgShm) == nullptr) return -1;
    if (PubSubRows() != 0) {
        MsgShmClose();
        SetLastCode(kErrBadSegment);
        ErrHere(kErrBadSegment);
        WriteSysLog("MsgShmOpen: bad publish/subscribe rows, [%s]-%c.", Key(), kMsgShmId);
        return -1;
    }
    return 0;
}

int MsgShmClose() {
    ProcessView& v = View();
    if (v.Msg.Head != nullptr) Zor_ShmClose(v.Msg.Head);
    v.Msg = MsgShmView{};
    v.PubQueRowBefore = v.SubQueRowBefore = v.SubCtrlQueRow = -1;
    return 0;
}

int KrnlQueOpen() {
    struct Queue {
        const char* name;
        char key;
        int ProcessView::*handle;
    };
    static constexpr Queue queues[] = {
        {"QIN", kQinKey, &ProcessView::QIN},
        {"QOUT", kQoutKey, &ProcessView::QOUT},
        {"QAUX", kQauxKey, &ProcessView::QAUX},
    };
    ProcessView& v = View();
    for (const Queue& q : queues) {
        const int handle = T_QueOpen(Key(), q.key);
        if (handle < 0) {
            const int code = LastCode();
            KrnlQueClose();
            SetLastCode(code);
            ErrHere(code);
            WriteSysLog("KrnlQueOpen: T_QueOpen [%s] error, [%s]-%c.", q.name, Key(), q.key);
            return -1;
        }
        v.*q.handle = handle;
        if (DbgHere())
            WriteDbgLog(2, kDbgAttach, "KrnlQueOpen: T_QueOpen [%s] OK, [%s]-%c.", q.name, Key(), q.key);
    }
    return 0;
}

int KrnlQueClose() {
    ProcessView& v = View();
    for (int* handle : {&v.QIN, &v.QOUT, &v.QAUX}) {
        if (*handle >= 0) T_QueClose(*handle);
        *handle = -1;
    }
    return 0;
}

int ZORSemOpen() {
    const int set = Zor_SemOpen(Key(), kSemId, kSemMembers);
    if (set < 0) {
        ErrHere(LastCode());
        WriteSysLog("ZORSemOpen: Zor_SemOpen error, [%s]-%c.", Key(), kSemId);
        return -1;
    }
    View().SemSet = set;
    TraceOpened("ZORSemOpen", "Zor_SemOpen", kSemId);
    return 0;
}

int ZORSemClose() {
    ProcessView& v = View();
    if (v.SemSet >= 0) {
        // The log writer must stop taking member 5 before the set goes.
        SetLogAttachment(-1, LogSizeWord(v.Krnl.Ctrl));
        Zor_SemClose(v.SemSet);
    }
    v.SemSet = -1;
    v.Attached = false;
    return 0;
}

int zoinit(int mode) {
    if (mode != kAttachReadWrite && mode != kAttachApi) return BadMode(mode);
    // Read once: reading it again would rewrite paths that other threads of
    // an attached-before process may be using.
    if (!EnvChecked() && CheckEnv() != 0) {
        SetLastCode(kErrEnv);
        return -1;
    }
    // Attaching twice would clear the runtime's tables under the first attach.
    if (View().Attached || T_CheckBqs() == 0) {
        SetLastCode(kErrAttached);
        ErrHere(kErrAttached);
        WriteSysLog("zoinit(%d): already attached.", mode);
        return -1;
    }
    ResetIpcHandles();

    struct Step {
        const char* name;
        int (*open)(int mode);
        int (*close)();
    };
    static constexpr Step steps[] = {
        {"SysOpen", [](int) { return SysOpen(); }, SysClose},
        {"KrnlShmOpen", KrnlShmOpen, KrnlShmClose},
        {"ApiShmOpen", [](int) { return ApiShmOpen(); }, ApiShmClose},
        {"MsgShmOpen", MsgShmOpen, MsgShmClose},
        {"KrnlQueOpen", [](int) { return KrnlQueOpen(); }, KrnlQueClose},
        {"ZORSemOpen", [](int) { return ZORSemOpen(); }, ZORSemClose},
    };
    constexpr int count = static_cast<int>(std::size(steps));
    for (int k = 0; k < count; ++k) {
        if (steps[k].open(mode) == 0) continue;
        const int code = LastCode();
        for (int j = k - 1; j >= 0; --j) steps[j].close();
        ResetIpcHandles();
        SetLastCode(code);
        ErrHere(code);
        WriteSysLog("zoinit(%d): %s error, Ret = %d.", mode, steps[k].name, code);
        return -1;
    }

    ProcessView& v = View();
    v.Attached = true;
    SetLogAttachment(v.SemSet, LogSizeWord(v.Krnl.Ctrl));
    v.OldMsgFile = JoinPath(Env().MsgDir, "zor_old_msg");
    v.RcvMsgFile = JoinPath(Env().MsgDir, "zor_rcv_msg");
    return 0;
}

int zo_end() {
    ZORSemClose();
    KrnlShmClose();
    ApiShmClose();
    MsgShmClose();
    KrnlQueClose();
    SysClose();
    ResetIpcHandles();
    return 0;
}
