// Copying a file message's file into the receive-file directory.
//
// The bytes move inside the operating system (copy_file_range, else
// sendfile, else reads and writes) in large pieces. A big copy is done off
// the kernel's loop (file_copier.h): its finished file waits here, under a
// temporary name beside its target, for the store of its message, which
// takes it instead of copying again.
#pragma once

#include <sys/types.h>

#include <string>

// Copies size bytes of `in` from its start to `out` from its start. 0, or
// the errno of the failure (EIO when the source ended early).
int CopyFileBytes(int in, int out, off_t size);

// A copy of source finished into temp (error 0), or failed with error.
struct FinishedCopy {
    std::string source;
    std::string target;
    std::string temp;
    int error = 0;
};

// Offers a finished copy to the next store of (source, target); replaces
// (and removes) one not taken.
void OfferFinishedCopy(FinishedCopy copy);
// For FileCopy: 1 when the offered copy of (source, target) now lies at
// target, -1 when it failed or cannot take the target's name (logged), 0
// when none was offered.
int TakeFinishedCopy(const char* source, const char* target);
// Removes an offered copy that no store took.
void DropFinishedCopy();
