// The monitor process zormoni: start-up, the round every few seconds, stop.
//
// The start command starts the monitor before the kernel and waits for it
// to set the node's START0 event; from then on the monitor clears after
// programs and applications that died and starts the configured programs,
// until the stop command sets its stop signal. Nothing that dies is
// restarted.
#pragma once

#include "monitor/moni_trace.h"

// Seconds between two rounds. The countdowns of the round (a periodic
// program's Time, a live registration's Time) move by this much per round.
inline constexpr int kMoniRoundSeconds = 3;

// The whole program: arguments, start-up, the loop, the stop. Returns the
// process's exit code: 0 after an orderly stop; 1 when "trace" could not
// start the node's creation or an argument is unknown; -1 when the
// environment is incomplete or the node cannot be attached.
int MoniMain(int argc, char** argv);

// Sets the node's START0 event, which the start command waits for. 0, or
// -1 when the event does not exist (nobody waits) or cannot be set.
int SetStartOK();

// One round: KrnlPrgMoni, RgsPrgMoni, SweepOrphanAnswers, StartPrgMoni,
// DyConMoni.
void MoniRound();

// On-demand lines: asks the kernel to connect or close DYCON and DIAL
// lines by the send queues waiting for them, dialling and hanging up DIAL
// lines (monitor/moni_dycon.h).
void DyConMoni();
