// The kernel's answer codes (kernel/app_codes.h) as the client API's error
// numbers: 0 for the answer that means success.
#pragma once

int PutAnswerError(int answer);
// -1 for the answer that delivers a message (20); any code without a
// meaning of its own is a failure of the kernel (31).
int GetAnswerError(int answer);
int DelAnswerError(int answer);
