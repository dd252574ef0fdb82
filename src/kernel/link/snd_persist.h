// Writes of the send-counter file by the kernel (the head is written by the
// timer step WriteSndPersistHead, the reset words by SetResetRcvStatusFlag).
#pragma once

// Writes one reset word of a queue priority from the segment; 0 or -1.
int WriteSndPersist(int sndQIdx, int priorityIdx);
