// Finding a queue of the message segment by the name a display was given.
#pragma once

// Index of the send or receive queue with that name (compared within the
// name field), -1 when none.
int FindSndQ(const char* name);
int FindRcvQ(const char* name);
