// Message reports of the send slots: about the message of a turn's
// descriptor in its send queue. Event messages raise none.
#pragma once

#include "kernel/link/snd_turn.h"
#include "kernel/records/report_records.h"

// A final report (any but the begin and held-back ones) of a message whose
// final report was raised already, and whose end could not be stored then,
// is not raised again.
void ReportSndMsg(const ReportCode& code, const SndTurn& turn);
// Ends the turn's message, whose final report was just raised, with outcome
// (an EndSending outcome); false when the end cannot be stored. The message
// is then remembered, so that its later end raises no second final report.
bool EndReportedSndMsg(const SndTurn& turn, int outcome);
