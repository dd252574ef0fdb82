/*
 * Holds the process's one replaceable set of hooks and flags a slot's transaction row as open.
 */
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_queue.h"

namespace {

RcvqHooks g_hooks;

}  // namespace

void SetRcvqHooks(const RcvqHooks& hooks) { g_hooks = hooks; }

const RcvqHooks& GetRcvqHooks() { return g_hooks; }

void MarkTransOpen(int slot, int txFlag) {
    Trans_Info_Tbl* row = TransRow(slot);
    if (row == nullptr) return;
    row->flag = 1;
    // The flag is set first, so it stands even without a hook.
    if (g_hooks.WriteTransStat)
        g_hooks.WriteTransStat({static_cast<std::uint32_t>(txFlag), kTransOpRollback}, slot);
}
