// Answers left on QAUX for registration rows that nobody holds.
#pragma once

// Drops every QAUX answer addressed to a free registration row: an answer
// that came after its caller died or gave up (a broker that answers late, a
// put that did not wait). A live login drains its own leftovers before each
// call; a free row has no one to do it, and its answers would fill QAUX for
// good. Each row is looked at under SEM member 0, so no login takes it
// between the look and the reads. The number of answers dropped.
int SweepOrphanAnswers();
