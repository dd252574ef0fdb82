// Messages that a receiver keeps refusing for a reason that can pass (no
// room, a full queue): the sender keeps them and retries, and once one has
// been held back for long its application hears of it, once.
#pragma once

#include "kernel/link/snd_turn.h"

// A recoverable refusal of the turn's message.
void NoteHeldBack(const SndTurn& turn);
