#include "node/msgid.h"

#include <chrono>

#include "node/segments.h"

namespace {

constexpr int32_t kCounterEnd = 65535;
constexpr int32_t kTimeSpan = 100000;  // seconds of the base kept; the slot above them

uint16_t Third(int32_t milli, int variant) { return static_cast<uint16_t>(milli + 1000 * variant); }

}  // namespace

int ReservedMsgIdThird(int processNum, int zcliProcNum) { return processNum + zcliProcNum + 2; }

void MakeMsgIdAt(ZORMSG_ID* id, PrgRgsRow& row, int slot, int variant, int64_t nowSec,
                 int nowMilli, int reserved) {
    int32_t counter = row.MsgIdCount;
    // Outside 1..65534 the base is renewed. A counter above 65535 renews it
    // too, so a damaged row cannot hand out one id again and again; so does a
    // base that gives the reserved third field.
    if (counter > 0 && counter < kCounterEnd && Third(row.MsgIdMilli, variant) != reserved) {
        ++counter;
    } else {
        if (Third(nowMilli, variant) == reserved) nowMilli = (nowMilli + 1) % 1000;
        row.MsgIdTime = static_cast<int32_t>(nowSec);
        row.MsgIdMilli = nowMilli;
        counter = 1;
    }
    row.MsgIdCount = counter;
    id->time = static_cast<int32_t>(row.MsgIdTime % kTimeSpan + static_cast<int64_t>(slot) * kTimeSpan);
    id->id = static_cast<uint16_t>(counter);
    id->rgsLoc = Third(row.MsgIdMilli, variant);
}

int MakeMsgId(ZORMSG_ID* id, int slot, int variant) {
    const ApiShmView& api = View().Api;
    if (id == nullptr || api.Head == nullptr || api.AllPrgRgs == nullptr) return -1;
    if (slot < 0 || slot >= api.Head->ProcessNum + api.Head->ZcliProcNum) return -1;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    MakeMsgIdAt(id, api.AllPrgRgs[slot], slot, variant, ms / 1000, static_cast<int>(ms % 1000),
                ReservedMsgIdThird(api.Head->ProcessNum, api.Head->ZcliProcNum));
    return 0;
}
