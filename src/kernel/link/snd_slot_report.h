// Message reports of the send slots: about the message of a turn's
// descriptor in its send queue. Event messages raise none.
#pragma once

#include "kernel/link/snd_turn.h"
#include "kernel/records/report_records.h"

void ReportSndMsg(const ReportCode& code, const SndTurn& turn);
