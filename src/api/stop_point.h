// Named points inside the message calls where a test can stop the process
// (ZOR_STOP_AT=<name> in its environment: the process stops itself with
// SIGSTOP there), so that a kill can land exactly between two steps.
#pragma once

#include <string_view>

// put.built, put.spilled, put.written, get.built, get.written, get.answered,
// get.read (copied out, its chain not yet given back), get.restored (the
// body restored, its queue not yet told it is taken), get.copied (the
// message the reader's, its queue told so outside a transaction),
// del.built, del.written, and pub, delpub, sub, delsub each .built and
// .written.
void StopPoint(std::string_view name);
