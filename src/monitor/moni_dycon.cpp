#include "monitor/moni_loop.h"

// On-demand lines are not driven yet: their lines stay as the kernel keeps
// them.
void DyConMoni() {}
