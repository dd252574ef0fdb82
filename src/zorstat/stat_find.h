// Finding a queue of the message segment by the name a display was given.
#pragma once

// Index of the send or receive queue with that name (compared within the
// name field), -1 when none.
int FindSndQ(const char* name);
int FindRcvQ(const char* name);

// The queue a display's argument names: kShowOk with *idx set; kShowNoArg
// without a name; kShowNotFound, after "Can't find the <kind>: [NAME].", for
// a name that find does not know.
int FindNamed(const char* arg, int (*find)(const char*), const char* kind, int* idx);
