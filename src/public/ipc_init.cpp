// T_IPCInit_6 and the removers that have nothing to do.
#include "public/ipc.h"
#include "public/ipc_tables.h"

extern "C" {

int T_IPCInit_6(void) {
    ipc_tables::ForgetSegments();
    ipc_tables::ForgetMutexSets();
    return 0;
}

// Objects vanish with their last handle, so removing one by name is nothing.
int T_IPCClear_6(void) { return 0; }
int T_ShmDelete_6(void) __attribute__((alias("T_IPCClear_6")));
int T_Mutex_Init_6(void) __attribute__((alias("T_IPCClear_6")));

}  // extern "C"
